#pragma once
// What a consumer's delivery stream yields: a delivery, an error, or its end.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "result.hpp"

namespace quorvane_common::rabbitmq {

class AmqpConnection;
struct ChannelCore;

// One message taken from the queue; it stays unacknowledged on the broker until
// ack() or nack() completes.
class Delivery {
 public:
  Delivery() = default;
  Delivery(std::string body, std::uint64_t delivery_tag, std::weak_ptr<AmqpConnection> connection,
           std::weak_ptr<ChannelCore> channel);

  const std::string& body() const { return body_; }
  std::uint64_t delivery_tag() const { return delivery_tag_; }

  // basic.ack for this delivery alone.
  boost::asio::awaitable<Result<Ok>> ack() const;
  // basic.nack for this delivery alone, without requeue: the broker dead-letters it.
  boost::asio::awaitable<Result<Ok>> nack() const;

 private:
  std::string body_;
  std::uint64_t delivery_tag_ = 0;
  std::weak_ptr<AmqpConnection> connection_;
  std::weak_ptr<ChannelCore> channel_;
};

// The channel or the connection failed; the text is the client's.
struct StreamError {
  std::string text;
};

// The broker cancelled the consumer (for example, its queue was deleted).
struct StreamEnd {};

using StreamItem = std::variant<StreamEnd, Delivery, StreamError>;

// Filled by the broker thread, drained by the consuming coroutine.
using DeliveryQueue = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, StreamItem)>;

}  // namespace quorvane_common::rabbitmq
