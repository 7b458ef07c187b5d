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
  auto sleep = [](std::chrono::steady_clock::time_point until) -> boost::asio::awaitable<bool> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, until);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return true;
  };
  const auto slept = co_await unless_shutdown(sleep(deadline), signal);
  co_return slept.has_value();
}

}  // namespace kavrel_core
