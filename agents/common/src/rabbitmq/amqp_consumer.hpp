#pragma once
// A consumer and its deliveries. The broker thread that owns the connection reads
// each delivery, asks the consumer's handler what becomes of it and settles it
// there and then, so no other thread ever touches rabbitmq-c and a delivery
// crosses no queue on its way to the handler.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "rabbitmq/amqp_channel.hpp"

namespace quorvane_common::rabbitmq {

// What becomes of a delivery, as its handler decides.
enum class Settlement {
  Ack,     // basic.ack for this delivery alone
  Reject,  // basic.nack for this delivery alone, without requeue: the broker dead-letters it
  Leave,   // unsettled: it returns to the queue when the channel closes
};

// A consumer's handler, called on the broker thread for every delivery, in order,
// one at a time. `decide` is given the body and says what becomes of the delivery;
// the broker thread settles it once `decide` has returned, so a settlement that
// blocks on the broker never holds up whoever drops the consumer. `ack_failed`
// hears of an acknowledgement that failed, with the client's text. Neither may
// wait on anything the broker thread does.
struct DeliveryHandler {
  std::function<Settlement(std::string_view body)> decide;
  std::function<void(const std::string& error)> ack_failed = [](const std::string&) {};
};

// The channel or the connection failed; the text is the client's.
struct StreamError {
  std::string text;
};

// The broker cancelled the consumer (for example, its queue was deleted).
struct StreamEnd {};

// How a consumer's deliveries ended.
using StreamOutcome = std::variant<StreamEnd, StreamError>;

// The part of a consumer that the broker thread holds: the handler, and where the
// consumer's end goes.
class ConsumerCore {
 public:
  ConsumerCore(const boost::asio::any_io_executor& executor, DeliveryHandler handler)
      : handler_(std::move(handler)), end_(executor, 1) {}

  // Broker thread: the handler's decision; Leave once the owner has let go.
  Settlement decide(std::string_view body);
  // Broker thread: tells the handler, unless the owner has let go.
  void ack_failed(const std::string& error);
  // Broker thread: the consumer's end; only the first one counts.
  void end(StreamOutcome outcome) { end_.try_send(boost::system::error_code{}, std::move(outcome)); }

  // Once it returns the handler is not called again, and it is destroyed.
  void detach();
  // Completes once the consumer has ended; a cancelled wait takes nothing.
  template <class CompletionToken>
  auto async_wait_end(CompletionToken&& token) {
    return end_.async_receive(std::forward<CompletionToken>(token));
  }

 private:
  // Held while the handler runs, and only then: detach() waits for a decision
  // under way, never for the broker.
  std::mutex mutex_;
  DeliveryHandler handler_;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, StreamOutcome)> end_;
};

// A running consumer, as its owner holds it: the consumer's channel and its end.
// Dropping it stops the handler (once a decision under way is made) and closes
// the channel, and the broker requeues whatever was delivered but not settled.
class AmqpConsumer {
 public:
  AmqpConsumer(AmqpChannel channel, std::shared_ptr<ConsumerCore> core)
      : channel_(std::move(channel)), core_(std::move(core)) {}
  ~AmqpConsumer();
  AmqpConsumer(AmqpConsumer&& other) noexcept = default;
  AmqpConsumer& operator=(AmqpConsumer&& other) noexcept;

  // Completes once the broker has cancelled the consumer or its channel or connection failed.
  boost::asio::awaitable<StreamOutcome> ended();

 private:
  AmqpChannel channel_;
  std::shared_ptr<ConsumerCore> core_;
};

}  // namespace quorvane_common::rabbitmq
