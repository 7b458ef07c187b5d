#pragma once
// Host names to addresses through the system's resolver. The resolver blocks,
// for as long as a name server makes it (a dead one: minutes), so the sources
// look names up with look_up, which the shutdown signal can abandon.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "result.hpp"

namespace kavrel_core {

enum class SocketKind { stream, datagram };

struct LookupFailure {
  boost::system::error_code error;  // as Asio's own resolver reports it
  std::string text;                 // in the system resolver's own words
};

// The host's addresses in the resolver's order, or why there are none.
using LookupResult = quorvane_common::Result<std::vector<boost::asio::ip::address>, LookupFailure>;

// Blocks until the system's resolver answers (a platform file each).
LookupResult look_up_now(const std::string& host, std::uint16_t port, SocketKind kind);

// The same on a thread of its own. A cancelled wait abandons it (see
// run_blocking); a lookup still running when the next one starts is left to
// finish, up to a few at a time, beyond which a lookup fails at once.
boost::asio::awaitable<LookupResult> look_up(std::string host, std::uint16_t port, SocketKind kind);

}  // namespace kavrel_core
