#pragma once
// A blocking call (the system resolver) made from a coroutine without holding up
// the program's event thread: it runs on a thread that belongs to the execution
// context, and the coroutine resumes on its own executor with the call's result.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace kavrel_core {

// The context waits for a call in flight before it goes away, so a result that
// comes back late is queued and dropped with the context instead of being handed
// to one that is gone.
class BlockingCallService final : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingCallService;
  static inline boost::asio::execution_context::id id;

  explicit BlockingCallService(boost::asio::execution_context& context) : service(context) {}
  boost::asio::thread_pool& threads() { return threads_; }

 private:
  void shutdown() override { threads_.join(); }

  boost::asio::thread_pool threads_{1};
};

template <class Call>
boost::asio::awaitable<std::invoke_result_t<Call&>> run_blocking(Call call) {
  namespace asio = boost::asio;
  using Value = std::invoke_result_t<Call&>;
  auto initiate = [call = std::move(call)](auto handler) mutable {
    const auto executor = asio::get_associated_executor(handler);
    auto& threads = asio::use_service<BlockingCallService>(asio::query(executor, asio::execution::context)).threads();
    // The coroutine's executor counts as busy until the result is back.
    auto home = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    asio::post(threads, [call = std::move(call), handler = std::move(handler), home]() mutable {
      Value value = call();
      asio::post(home, [handler = std::move(handler), value = std::move(value)]() mutable {
        std::move(handler)(std::move(value));
      });
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Value)>(std::move(initiate), asio::use_awaitable);
}

}  // namespace kavrel_core
