#pragma once
// A blocking call (the system resolver) made from a coroutine without holding up
// the program's event thread: it runs on a thread of its own, and the coroutine
// resumes on its own executor with the call's result. Nobody waits for that
// thread: a coroutine that is cancelled, or a context that goes away, abandons
// the call, whose late result is then dropped. So a call that hangs (a name
// server that never answers) never holds up the program's exit.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kavrel_core {
namespace detail {

// A coroutine waiting for a blocking call.
class CallWaiter {
 public:
  virtual ~CallWaiter() = default;
  // The context is going away: the waiter is dropped without being resumed.
  virtual void abandon() = 0;
};

// Knows the calls still waited for on one context and abandons them when the
// context shuts down, before the context is gone: a thread that finishes later
// then finds nobody to hand its result to.
class AbandonedCalls final : public boost::asio::execution_context::service {
 public:
  using key_type = AbandonedCalls;
  static inline boost::asio::execution_context::id id;

  explicit AbandonedCalls(boost::asio::execution_context& context);
  void add(const std::shared_ptr<CallWaiter>& waiter);

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::vector<std::weak_ptr<CallWaiter>> waiters_;
};

// What a call's thread and its coroutine share; whoever comes second finds the
// other gone. The lock is held while the result is posted, and a context shuts
// its services down before it goes, so nothing is posted to a context that is gone.
template <class Handler, class Value>
class Waiter final : public CallWaiter {
  using Home = std::decay_t<decltype(boost::asio::prefer(
      std::declval<boost::asio::associated_executor_t<Handler>>(), boost::asio::execution::outstanding_work.tracked))>;

 public:
  Waiter(Handler handler, Home home) : handler_(std::move(handler)), home_(std::move(home)) {}

  // From the call's thread.
  void complete(Value value) { resume(std::optional<Value>(std::move(value))); }
  // From the coroutine's side: it no longer waits.
  void cancel() { resume(std::nullopt); }
  void abandon() override {
    std::optional<Handler> handler;
    std::optional<Home> home;
    {
      std::lock_guard lock(mutex_);
      if (handler_) handler.emplace(std::move(*handler_));
      if (home_) home.emplace(std::move(*home_));
      handler_.reset();
      home_.reset();
    }
    // The coroutine's frames go now, outside the lock.
  }

 private:
  void resume(std::optional<Value> value) {
    std::lock_guard lock(mutex_);
    if (!handler_) return;
    boost::asio::post(*home_, [handler = std::move(*handler_), value = std::move(value)]() mutable {
      boost::asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(std::move(value));
    });
    handler_.reset();
    home_.reset();
  }

  std::mutex mutex_;
  std::optional<Handler> handler_;
  std::optional<Home> home_;  // keeps the coroutine's context busy until it is resumed
};

}  // namespace detail

// Runs `call` on a thread of its own and completes with its result. A coroutine
// cancelled while it waits (by unless_shutdown, say) resumes at once with an
// operation_aborted error thrown; the call runs on to its end unobserved.
template <class Call>
boost::asio::awaitable<std::invoke_result_t<Call&>> run_blocking(Call call) {
  namespace asio = boost::asio;
  using Value = std::invoke_result_t<Call&>;
  auto initiate = [call = std::move(call)](auto handler) mutable {
    using Handler = decltype(handler);
    const auto executor = asio::get_associated_executor(handler);
    auto home = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<detail::Waiter<Handler, Value>>(std::move(handler), std::move(home));
    asio::use_service<detail::AbandonedCalls>(asio::query(executor, asio::execution::context)).add(waiter);
    if (slot.is_connected()) slot.assign([waiter](asio::cancellation_type) { waiter->cancel(); });
    std::thread([call = std::move(call), waiter]() mutable { waiter->complete(call()); }).detach();
  };
  auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<Value>)>(
      std::move(initiate), asio::use_awaitable);
  if (!value) throw boost::system::system_error(asio::error::operation_aborted);
  co_return std::move(*value);
}

}  // namespace kavrel_core
