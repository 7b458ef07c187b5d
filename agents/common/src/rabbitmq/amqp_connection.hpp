#pragma once
// One AMQP connection, owned by its own broker thread. rabbitmq-c blocks and is
// not thread-safe, so that thread alone calls it: it polls the socket and a
// wake-up descriptor, runs the commands coroutines hand it, keeps heartbeats going
// and hands deliveries to their consumers' handlers. A coroutine that calls in is
// resumed on its own executor with the result and never blocks a thread of the
// run time.
//
// A broker that stops answering cannot hold anyone up: cancelling a call (Asio's
// terminal cancellation) breaks the connection, since rabbitmq-c cannot abandon
// a request half done, and so does dropping the connection.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "rabbitmq/connection_settings.hpp"
#include "result.hpp"

namespace quorvane_common::rabbitmq {

class BrokerSession;

class AmqpConnection : public std::enable_shared_from_this<AmqpConnection> {
 public:
  // Connects on a new broker thread. The error is the client's text.
  static boost::asio::awaitable<Result<std::shared_ptr<AmqpConnection>>> open(ConnectionSettings settings);

  // Stops the broker thread; the socket closes without a protocol goodbye.
  // A request the broker never answers is broken off, not waited for.
  ~AmqpConnection();
  AmqpConnection(const AmqpConnection&) = delete;
  AmqpConnection& operator=(const AmqpConnection&) = delete;

  // Logged in, and neither closed by the broker nor failed.
  bool is_open() const;

  // Runs work(BrokerSession&) -> Result<T> on the broker thread and completes with
  // its result; once the connection is gone, with the reason it went. Terminal
  // cancellation interrupts the connection.
  template <class T, class Work>
  boost::asio::awaitable<Result<T>> call(Work work);

  // Runs work on the broker thread without waiting; dropped once the connection is gone.
  void post(std::function<void(BrokerSession&)> work);

  // Breaks the connection now, whatever the broker does: calls not yet run fail
  // at once, and one waiting on the broker fails within moments, its socket shut
  // down under it. The connection is then closed for good.
  void interrupt();

 private:
  struct Command {
    virtual ~Command() = default;
    virtual void run(BrokerSession& session) = 0;
    virtual void abandon(const std::string& reason) = 0;
  };
  struct Core;

  AmqpConnection();
  void start(ConnectionSettings settings);
  void submit(std::unique_ptr<Command> command);
  static void run(std::shared_ptr<Core> core);

  std::shared_ptr<Core> core_;
  std::thread thread_;
};

template <class T, class Work>
boost::asio::awaitable<Result<T>> AmqpConnection::call(Work work) {
  namespace asio = boost::asio;
  auto initiate = [this](auto handler, Work work) {
    using Handler = decltype(handler);
    struct Operation final : Command {
      Operation(Work w, Handler h)
          : work(std::move(w)), handler(std::move(h)), guard(asio::get_associated_executor(handler)) {}
      void run(BrokerSession& session) override { complete(work(session)); }
      void abandon(const std::string& reason) override { complete(unexpected(reason)); }
      void complete(Result<T> result) {
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, asio::append(std::move(handler), std::move(result)));
        guard.reset();
      }
      Work work;
      Handler handler;
      // The run time must not run out of work while the broker thread holds the handler.
      asio::executor_work_guard<asio::associated_executor_t<Handler>> guard;
    };
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([connection = weak_from_this()](asio::cancellation_type type) {
        if ((type & asio::cancellation_type::terminal) == asio::cancellation_type::none) return;
        if (auto alive = connection.lock()) alive->interrupt();
      });
    }
    submit(std::make_unique<Operation>(std::move(work), std::move(handler)));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<T>)>(
      std::move(initiate), asio::use_awaitable, std::move(work));
}

}  // namespace quorvane_common::rabbitmq
