#include "shutdown_signal.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kavrel_core {

ShutdownSignal::ShutdownSignal(const boost::asio::any_io_executor& executor) : gate_(executor, 0) {}

void ShutdownSignal::set() {
  if (!set_.exchange(true, std::memory_order_acq_rel)) gate_.close();
}

boost::asio::awaitable<void> ShutdownSignal::wait() {
  if (is_set()) co_return;
  boost::system::error_code ignored;
  co_await gate_.async_receive(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

boost::asio::awaitable<bool> sleep_unless_shutdown(std::chrono::steady_clock::time_point deadline,
                                                   ShutdownSignal& signal) {
  namespace asio = boost::asio;
  if (signal.is_set()) co_return false;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await asio::experimental::make_parallel_group(timer.async_wait(asio::deferred), signal.async_wait(asio::deferred))
      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return !signal.is_set();
}

}  // namespace kavrel_core
