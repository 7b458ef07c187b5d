#pragma once
// A consumer's deliveries in arrival order, then one error or end item. The
// stream owns the consumer's channel: dropping it closes the channel, and the
// broker requeues whatever was delivered but not yet acknowledged.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "rabbitmq/amqp_channel.hpp"
#include "rabbitmq/delivery.hpp"

namespace quorvane_common::rabbitmq {

class DeliveryStream {
 public:
  DeliveryStream(AmqpChannel channel, std::shared_ptr<DeliveryQueue> deliveries)
      : channel_(std::move(channel)), deliveries_(std::move(deliveries)) {}

  // The next item as an Asio operation, void(error_code, StreamItem), for use in
  // parallel groups. A cancelled wait takes no item.
  template <class CompletionToken>
  auto async_next(CompletionToken&& token) {
    return deliveries_->async_receive(std::forward<CompletionToken>(token));
  }

  boost::asio::awaitable<StreamItem> next();

  // What a finished async_next gives: its item, or a stream error when the wait failed.
  static StreamItem outcome(boost::system::error_code error, StreamItem item) {
    if (error) return StreamError{error.message()};
    return item;
  }

  // The next item when one is already waiting, without suspending.
  std::optional<StreamItem> try_next() {
    std::optional<StreamItem> taken;
    deliveries_->try_receive([&](boost::system::error_code error, StreamItem item) {
      if (!error) taken = std::move(item);
    });
    return taken;
  }

  const AmqpChannel& channel() const { return channel_; }

 private:
  AmqpChannel channel_;
  std::shared_ptr<DeliveryQueue> deliveries_;
};

}  // namespace quorvane_common::rabbitmq
