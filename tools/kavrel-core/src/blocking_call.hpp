#pragma once
// A blocking call (the system resolver) made from a coroutine without holding up
// the program's event thread: it runs on a thread of its own, and the coroutine
// resumes on its own executor with the call's result.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>
#include <type_traits>
#include <utility>

namespace kavrel_core {

template <class Call>
boost::asio::awaitable<std::invoke_result_t<Call&>> run_blocking(Call call) {
  namespace asio = boost::asio;
  using Value = std::invoke_result_t<Call&>;
  auto initiate = [call = std::move(call)](auto handler) mutable {
    // The coroutine's executor counts as busy until the result is back.
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    std::thread([call = std::move(call), handler = std::move(handler), executor]() mutable {
      Value value = call();
      asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
        std::move(handler)(std::move(value));
      });
    }).detach();
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Value)>(std::move(initiate), asio::use_awaitable);
}

}  // namespace kavrel_core
