#pragma once
// From a "quic://host:port" URL to the server address and the TLS server name.
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "name_lookup.hpp"
#include "result.hpp"

namespace kavrel_core {

struct QuicTarget {
  boost::asio::ip::udp::endpoint address;  // the one address the connection goes to
  std::string host;                        // the TLS server name: the URL's host without brackets
};

// What a URL names: a host with its port, and the address when the host is
// written as one.
struct QuicUrl {
  std::string host;  // without brackets
  std::uint16_t port = 0;
  std::optional<boost::asio::ip::udp::endpoint> address;
};

quorvane_common::Result<QuicUrl> parse_quic_url(std::string_view url);

// The target for what a lookup of the URL's host gave: its first address.
quorvane_common::Result<QuicTarget> first_address(const QuicUrl& url, const LookupResult& found);

// "127.0.0.1:4433" or "[::1]:4433".
std::string format_address(const boost::asio::ip::udp::endpoint& address);

}  // namespace kavrel_core
