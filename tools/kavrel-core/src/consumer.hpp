#pragma once
// The RabbitMQ alert source: a queue of its own on the alerts exchange, each
// delivery decoded as an evaluated alert, forwarded to the main loop and then
// acknowledged (or dead-lettered when it does not decode), a reconnect 5 seconds
// after every failure until shutdown, and a binding check every five minutes.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alert_channel.hpp"
#include "error_chain.hpp"
#include "rabbitmq/pool.hpp"
#include "result.hpp"
#include "shutdown_signal.hpp"

namespace kavrel_core {

// What a source may have beyond its broker, exchange, instance and prefetch.
struct RabbitMQSourceOptions {
  // Further nodes of the broker's cluster, tried in turn (see PoolConfig).
  std::vector<std::string> other_urls;
  quorvane_common::rabbitmq::QueueType queue_type = quorvane_common::rabbitmq::QueueType::Classic;
  // The first check runs as consuming begins.
  std::chrono::seconds binding_check_every{300};
};

class RabbitMQConsumer {
 public:
  // Builds the source's connection pool (one slot); nothing else is contacted.
  static boost::asio::awaitable<quorvane_common::Result<RabbitMQConsumer, quorvane_common::ErrorChain>> create(
      std::string url, std::string exchange, std::string instance_name, std::uint16_t prefetch,
      RabbitMQSourceOptions options = {});

  // "kavrel-{instance}": the base of the queue's name and the consumer tag.
  std::string queue_name() const;

  // Runs until the shutdown signal is seen; fails only when the queue cannot be
  // set up. Either way the alert channel's end is dropped on return. Run it on a strand.
  boost::asio::awaitable<quorvane_common::Result<quorvane_common::Ok, quorvane_common::ErrorChain>> run(
      EventSender events, ShutdownHandle shutdown) &&;

 private:
  RabbitMQConsumer(std::string exchange, std::string instance_name,
                   std::shared_ptr<quorvane_common::rabbitmq::RabbitMQPool> pool, std::uint16_t prefetch,
                   RabbitMQSourceOptions options);
  static boost::asio::awaitable<quorvane_common::Result<quorvane_common::Ok, quorvane_common::ErrorChain>> consume(
      RabbitMQConsumer self, EventSender events, ShutdownHandle shutdown);

  std::string exchange_;
  std::string instance_name_;
  std::shared_ptr<quorvane_common::rabbitmq::RabbitMQPool> pool_;
  std::uint16_t prefetch_;
  quorvane_common::rabbitmq::QueueType queue_type_;
  std::chrono::seconds binding_check_every_;
  bool other_brokers_;  // rabbitmq.urls names more than one address
};

}  // namespace kavrel_core
