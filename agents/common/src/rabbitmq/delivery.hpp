#pragma once
// A consumer's deliveries. The broker thread that owns the connection reads each
// one, hands it to the consumer's handler and lets the handler settle it there
// and then, so no other thread ever touches rabbitmq-c and a delivery crosses no
// queue on its way to the handler.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "result.hpp"

namespace quorvane_common::rabbitmq {

class BrokerSession;
struct ChannelCore;

// One message taken from the queue, valid while the handler runs. It stays
// unacknowledged on the broker until ack() or nack(); one the handler leaves
// alone is settled later through its channel, or returns to the queue when the
// channel closes.
class Delivery {
 public:
  Delivery(std::string_view body, std::uint64_t delivery_tag, BrokerSession& session, ChannelCore& channel)
      : body_(body), delivery_tag_(delivery_tag), session_(session), channel_(channel) {}
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  std::string_view body() const { return body_; }
  std::uint64_t delivery_tag() const { return delivery_tag_; }

  // basic.ack for this delivery alone.
  Result<Ok> ack() const;
  // basic.nack for this delivery alone, without requeue: the broker dead-letters it.
  Result<Ok> nack() const;

 private:
  std::string_view body_;
  std::uint64_t delivery_tag_;
  BrokerSession& session_;
  ChannelCore& channel_;
};

// Called on the broker thread for every delivery, in order, one at a time. It
// must not wait on anything the broker thread does.
using DeliveryHandler = std::function<void(Delivery&)>;

// The channel or the connection failed; the text is the client's.
struct StreamError {
  std::string text;
};

// The broker cancelled the consumer (for example, its queue was deleted).
struct StreamEnd {};

// How a consumer's delivery stream ended.
using StreamOutcome = std::variant<StreamEnd, StreamError>;

// Where the broker thread puts a consumer's deliveries and its end; the consumer's
// owner holds the other side (DeliveryStream).
class DeliverySink {
 public:
  DeliverySink(const boost::asio::any_io_executor& executor, DeliveryHandler handler)
      : handler_(std::move(handler)), end_(executor, 1) {}

  // Broker thread: hands a delivery to the handler, unless the owner has detached it.
  void deliver(Delivery& delivery);
  // Broker thread: the stream's end; only the first one counts.
  void end(StreamOutcome outcome) { end_.try_send(boost::system::error_code{}, std::move(outcome)); }

  // Once it returns the handler is not called again, and it is destroyed.
  void detach();
  // Completes once the stream has ended; a cancelled wait takes nothing.
  template <class CompletionToken>
  auto async_wait_end(CompletionToken&& token) {
    return end_.async_receive(std::forward<CompletionToken>(token));
  }

 private:
  // Held while the handler runs, so that detach() waits for a call under way.
  std::mutex mutex_;
  DeliveryHandler handler_;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, StreamOutcome)> end_;
};

}  // namespace quorvane_common::rabbitmq
