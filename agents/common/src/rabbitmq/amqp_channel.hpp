#pragma once
// A handle to one open AMQP channel. Copies share the channel; it is closed on
// the broker thread when the last copy goes. Every operation waits for the
// broker's answer and yields the client's error text on failure.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "rabbitmq/broker_session.hpp"
#include "result.hpp"

namespace quorvane_common::rabbitmq {

class AmqpConnection;
class AmqpConsumer;
struct DeliveryHandler;

class AmqpChannel {
 public:
  AmqpChannel() = default;

  // Opens a channel and waits for channel.open-ok.
  static boost::asio::awaitable<Result<AmqpChannel>> open(std::shared_ptr<AmqpConnection> connection);

  // Open, on a connection that is open.
  bool is_open() const;
  std::uint16_t id() const;

  boost::asio::awaitable<Result<Ok>> exchange_declare(std::string name, std::string type, bool durable);
  boost::asio::awaitable<Result<Ok>> exchange_delete(std::string name);
  boost::asio::awaitable<Result<QueueInfo>> queue_declare(QueueOptions options);
  // Deletes the queue with its messages and bindings; yields how many messages went.
  boost::asio::awaitable<Result<std::uint32_t>> queue_delete(std::string name);
  boost::asio::awaitable<Result<Ok>> queue_bind(std::string queue, std::string exchange, std::string routing_key);
  boost::asio::awaitable<Result<Ok>> basic_qos(std::uint16_t prefetch_count);
  // Starts a consumer with manual acknowledgement; the broker thread hands its
  // deliveries to `handler` and settles them as it decides (amqp_consumer.hpp).
  boost::asio::awaitable<Result<AmqpConsumer>> basic_consume(std::string queue, std::string consumer_tag,
                                                             DeliveryHandler handler);
  boost::asio::awaitable<Result<Ok>> basic_publish(std::string exchange, std::string routing_key, std::string body);

 private:
  struct State;
  explicit AmqpChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}

  template <class T, class Work>
  boost::asio::awaitable<Result<T>> call(Work work) const;

  std::shared_ptr<State> state_;
};

}  // namespace quorvane_common::rabbitmq
