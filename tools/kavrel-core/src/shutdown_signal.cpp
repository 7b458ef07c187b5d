#include "shutdown_signal.hpp"

#include <boost/asio/redirect_error.hpp>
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

}  // namespace kavrel_core
