#include "name_lookup.hpp"

#include <boost/asio/error.hpp>

#include <atomic>

#include "blocking_call.hpp"

namespace kavrel_core {
namespace {

// A source waits for its lookup before it starts another, so only a lookup
// abandoned at a quit outlives its attempt: a few running at once is already
// more than the program ever has.
constexpr int max_lookups_in_flight = 4;
std::atomic<int> lookups_in_flight{0};

}  // namespace

boost::asio::awaitable<LookupResult> look_up(std::string host, std::uint16_t port, SocketKind kind) {
  if (lookups_in_flight.fetch_add(1) >= max_lookups_in_flight) {
    lookups_in_flight.fetch_sub(1);
    const auto busy = make_error_code(boost::asio::error::try_again);
    co_return quorvane_common::unexpected(LookupFailure{busy, "too many name lookups still running"});
  }
  // Named first: GCC 12 destroys a capturing lambda built inside a co_await expression twice.
  auto lookup = [host = std::move(host), port, kind] {
    LookupResult result = look_up_now(host, port, kind);
    lookups_in_flight.fetch_sub(1);
    return result;
  };
  co_return co_await run_blocking(std::move(lookup));
}

}  // namespace kavrel_core
