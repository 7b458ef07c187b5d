#pragma once
// The shutdown signal: a watched boolean, false at creation, that only ever turns
// true. Any number of tasks may wait; every waiter, early or late, wakes once it
// is set.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <memory>

namespace kavrel_core {

class ShutdownSignal {
 public:
  explicit ShutdownSignal(const boost::asio::any_io_executor& executor);

  void set();
  bool is_set() const { return set_.load(std::memory_order_acquire); }

  // Completes once the signal is true (at once if it already is).
  boost::asio::awaitable<void> wait();

  // The same wait as an Asio operation, for use in parallel groups:
  //   signal.async_wait(deferred)
  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) {
    // A receive on the never-fed channel completes (with an error) once it is closed.
    return gate_.async_receive(std::forward<CompletionToken>(token));
  }

 private:
  std::atomic<bool> set_{false};
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> gate_;
};

using ShutdownHandle = std::shared_ptr<ShutdownSignal>;

}  // namespace kavrel_core
