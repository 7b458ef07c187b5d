#include "rabbitmq/delivery.hpp"

#include "rabbitmq/amqp_connection.hpp"
#include "rabbitmq/broker_session.hpp"

namespace quorvane_common::rabbitmq {
namespace {

template <class Work>
boost::asio::awaitable<Result<Ok>> on_channel(const std::weak_ptr<AmqpConnection>& weak_connection,
                                              const std::weak_ptr<ChannelCore>& weak_channel, Work work) {
  auto connection = weak_connection.lock();
  auto channel = weak_channel.lock();
  if (!connection || !channel) co_return unexpected(std::string("the delivery's channel is closed"));
  // Named first: GCC 12 destroys a capturing lambda or an aggregate built inside a co_await expression twice.
  auto bound = [channel, work = std::move(work)](BrokerSession& session) { return work(session, *channel); };
  if (auto done = connection->try_call_here<Ok>(bound)) co_return std::move(*done);
  co_return co_await connection->call<Ok>(std::move(bound));
}

}  // namespace

Delivery::Delivery(std::string body, std::uint64_t delivery_tag, std::weak_ptr<AmqpConnection> connection,
                   std::weak_ptr<ChannelCore> channel)
    : body_(std::move(body)),
      delivery_tag_(delivery_tag),
      connection_(std::move(connection)),
      channel_(std::move(channel)) {}

boost::asio::awaitable<Result<Ok>> Delivery::ack() const {
  return on_channel(connection_, channel_, [tag = delivery_tag_](BrokerSession& session, ChannelCore& channel) {
    return session.basic_ack(channel, tag);
  });
}

boost::asio::awaitable<Result<Ok>> Delivery::nack() const {
  return on_channel(connection_, channel_, [tag = delivery_tag_](BrokerSession& session, ChannelCore& channel) {
    return session.basic_nack(channel, tag, /*requeue=*/false);
  });
}

}  // namespace quorvane_common::rabbitmq
