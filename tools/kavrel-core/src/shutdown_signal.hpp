#pragma once
// The shutdown signal: a watched boolean, false at creation, that only ever turns
// true. Any number of tasks may wait; every waiter, early or late, wakes once it
// is set.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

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

namespace detail {
template <class T>
boost::asio::awaitable<std::optional<T>> into_optional(boost::asio::awaitable<T> operation) {
  co_return co_await std::move(operation);
}

// Waits for the signal, then says goodbye; ends quietly when cancelled first.
template <class Goodbye>
boost::asio::awaitable<void> goodbye_on_shutdown(ShutdownSignal& signal, Goodbye goodbye) {
  namespace asio = boost::asio;
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await signal.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!signal.is_set()) co_return;
  // The goodbye runs to its end even when the operation ends first.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  co_await goodbye();
}
}  // namespace detail

// Every wait of a source that may hang goes through unless_shutdown: the
// operation runs beside a watch on the signal, as an operation runs beside a
// watchdog, and whichever ends first ends the other. Nothing when the signal
// ended it (the operation was then cancelled and has ended); the signal takes
// precedence over a result that arrived with it. Run it on a strand, as every
// wait on several operations.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_shutdown(boost::asio::awaitable<T> operation, ShutdownSignal& signal) {
  namespace asio = boost::asio;
  if (signal.is_set()) co_return std::nullopt;
  const auto executor = co_await asio::this_coro::executor;
  // The signal's wait completes on this strand, not on the signal's executor:
  // its completion cancels the operation, and a cancellation that arrives from
  // another thread races the operation's own steps.
  auto [order, exception, value, signal_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::into_optional(std::move(operation)), asio::deferred),
          signal.async_wait(asio::bind_executor(executor, asio::deferred)))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (signal.is_set()) co_return std::nullopt;
  if (exception) std::rethrow_exception(exception);
  co_return std::move(value);
}

// The same for a peer that is told of the stop while the operation is still in
// flight: at the signal `goodbye` (a callable that gives an awaitable, such as a
// WebSocket's closing handshake) runs to its end, the operation beside it ending
// by itself or by cancellation. The goodbye must be bounded.
template <class T, class Goodbye>
boost::asio::awaitable<std::optional<T>> unless_shutdown(boost::asio::awaitable<T> operation, ShutdownSignal& signal,
                                                         Goodbye goodbye) {
  namespace asio = boost::asio;
  if (signal.is_set()) {
    co_await goodbye();
    co_return std::nullopt;
  }
  const auto executor = co_await asio::this_coro::executor;
  auto [order, exception, value, goodbye_exception] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::into_optional(std::move(operation)), asio::deferred),
          asio::co_spawn(executor, detail::goodbye_on_shutdown(signal, std::move(goodbye)), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (goodbye_exception) std::rethrow_exception(goodbye_exception);
  if (signal.is_set()) co_return std::nullopt;
  if (exception) std::rethrow_exception(exception);
  co_return std::move(value);
}

// Waits until `deadline` or until the signal is set: false when it was set.
boost::asio::awaitable<bool> sleep_unless_shutdown(std::chrono::steady_clock::time_point deadline,
                                                   ShutdownSignal& signal);

}  // namespace kavrel_core
