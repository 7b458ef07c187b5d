#pragma once
// A running consumer, as its owner holds it: the consumer's channel and the
// stream's end. Its deliveries go to the handler on the broker thread; the owner
// only waits for the end. Dropping the stream stops the handler and closes the
// channel, and the broker requeues whatever was delivered but not yet acknowledged.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "rabbitmq/amqp_channel.hpp"
#include "rabbitmq/delivery.hpp"

namespace quorvane_common::rabbitmq {

class DeliveryStream {
 public:
  DeliveryStream(AmqpChannel channel, std::shared_ptr<DeliverySink> sink)
      : channel_(std::move(channel)), sink_(std::move(sink)) {}
  ~DeliveryStream();
  DeliveryStream(DeliveryStream&& other) noexcept = default;
  DeliveryStream& operator=(DeliveryStream&& other) noexcept;

  // Completes once the consumer has ended or failed.
  boost::asio::awaitable<StreamOutcome> ended();

  // The consumer's channel, for settling a delivery the handler left alone.
  const AmqpChannel& channel() const { return channel_; }

 private:
  AmqpChannel channel_;
  std::shared_ptr<DeliverySink> sink_;
};

}  // namespace quorvane_common::rabbitmq
