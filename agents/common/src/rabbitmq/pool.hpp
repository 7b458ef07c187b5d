#pragma once
// RabbitMQPool: the messaging library's one door to the broker. It holds one
// connection, repairs it on demand when it has died, keeps `pool_size` slot
// channels as a round-robin health probe, and hands out fresh channels. The
// exchange and queue operations are members too (exchanges.cpp, queues.cpp).
// Failures are CommonError values; the pool logs, but never its errors.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "rabbitmq/amqp_channel.hpp"
#include "rabbitmq/amqp_consumer.hpp"
#include "rabbitmq/async_rw_lock.hpp"
#include "rabbitmq/queue_names.hpp"
#include "result.hpp"

namespace quorvane_common::rabbitmq {

class AmqpConnection;

inline constexpr std::string_view log_target = "quorvane_common::rabbitmq";

struct PoolConfig {
  std::string url;  // an AMQP URI, possibly with user and password
  std::size_t pool_size = 1;
  // Further nodes of the same cluster, in the same form. The first connection
  // tries url, then these in turn; each reconnect tries the next address after
  // the one that died, round the list.
  std::vector<std::string> other_urls;
};

// The only exchanges a queue may be bound to; the order is the one error texts list.
inline constexpr std::array<std::string_view, 17> KNOWN_EXCHANGES = {
    "quorvane.api.commands",      "quorvane.alerts",          "quorvane.alerts.enriched",
    "quorvane.alerts.evaluated",  "quorvane.bars",            "quorvane.candles",
    "quorvane.config.updates",    "quorvane.market-data",     "quorvane.news",
    "quorvane.news.context",      "quorvane.pattern-alerts",  "quorvane.universe.updates",
    "quorvane.volume-acceleration", "quorvane.watchlist.commands", "quorvane.luld",
    "quorvane.l2",                "quorvane.scanner",
};

template <class T>
using PoolResult = Result<T, CommonError>;

class RabbitMQPool {
  struct Private {};

 public:
  // Connects and opens one channel per slot.
  static boost::asio::awaitable<PoolResult<std::shared_ptr<RabbitMQPool>>> create(PoolConfig config);

  RabbitMQPool(Private, PoolConfig config, std::size_t address, std::shared_ptr<AmqpConnection> connection,
               std::vector<AmqpChannel> channels);

  // The slot to look at next, round robin.
  std::size_t next_slot_index();
  // Reconnects when the connection is dead; concurrent callers share one attempt.
  boost::asio::awaitable<PoolResult<Ok>> ensure_connection();
  // A new channel on a healthy connection.
  boost::asio::awaitable<PoolResult<AmqpChannel>> create_channel();
  // Checks (and repairs) the next slot, then hands out a new channel.
  boost::asio::awaitable<PoolResult<AmqpChannel>> get_channel();

  // Exchanges: every exchange is a durable fanout exchange.
  boost::asio::awaitable<PoolResult<Ok>> declare_fanout_exchange(std::string exchange);
  // Only exchanges of KNOWN_EXCHANGES; anything else fails before the broker is asked.
  boost::asio::awaitable<PoolResult<Ok>> bind_queue(std::string queue, std::string exchange);
  // Re-binds, re-creating the exchange when the broker says it is missing.
  boost::asio::awaitable<PoolResult<Ok>> verify_binding(std::string queue, std::string exchange);

  // Queues: a transient queue dead-lettering into its DLQ after msg_ttl_ms.
  // A quorum queue (and DLQ) is durable and replicated; an existing queue of the
  // other type is refused, never deleted.
  boost::asio::awaitable<PoolResult<Ok>> declare_queue_with_dlq(std::string queue, std::string dlq,
                                                               std::uint64_t dlq_ttl_ms, std::uint64_t msg_ttl_ms,
                                                               QueueType type = QueueType::Classic);
  // Finds a queue nobody consumes (base, base-1, ...), makes it current and binds it.
  boost::asio::awaitable<PoolResult<std::string>> setup_fanout_consumer_queue(std::string exchange, std::string base,
                                                                             std::uint64_t msg_ttl_ms,
                                                                             std::uint64_t dlq_ttl_ms,
                                                                             std::uint32_t max_attempts,
                                                                             QueueType type = QueueType::Classic);
  // A consumer with manual acknowledgement on a channel of its own; the broker
  // thread hands each delivery to `handler` (see DeliveryHandler).
  boost::asio::awaitable<PoolResult<AmqpConsumer>> start_consuming(std::string queue, std::string consumer_tag,
                                                                  std::uint16_t prefetch, DeliveryHandler handler);

 private:
  struct Slot {
    AsyncRwLock lock;
    AmqpChannel channel;
  };

  PoolConfig config_;
  std::size_t address_ = 0;  // the address in use, under connection_lock_
  std::vector<std::unique_ptr<Slot>> slots_;
  AsyncRwLock connection_lock_;
  std::shared_ptr<AmqpConnection> connection_;  // read and replaced under connection_lock_
  std::atomic<std::size_t> next_slot_{0};
};

}  // namespace quorvane_common::rabbitmq
