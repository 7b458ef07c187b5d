// Queue operations of RabbitMQPool: a consumer's queue with its dead-letter
// queue, the choice of a queue nobody else reads, and consuming.
#include <fmt/format.h>

#include "log/log.hpp"
#include "rabbitmq/pool.hpp"
#include "rabbitmq/queue_names.hpp"

namespace quorvane_common::rabbitmq {
namespace {

namespace log = quorvane_common::log;
using boost::asio::awaitable;

// RabbitMQ's answer to a declaration whose arguments differ from the queue's.
bool has_other_arguments(std::string_view error) {
  return error.find("PRECONDITION_FAILED") != std::string_view::npos &&
         error.find("inequivalent arg") != std::string_view::npos;
}

// A classic queue is transient; the broker refuses a quorum queue that is not durable.
QueueOptions queue_of_type(std::string name, FieldTable arguments, QueueType type) {
  if (type == QueueType::Classic) return QueueOptions{.name = std::move(name), .arguments = std::move(arguments)};
  arguments.emplace_back("x-queue-type", std::string("quorum"));
  return QueueOptions{.name = std::move(name), .durable = true, .arguments = std::move(arguments)};
}

std::string_view type_name(QueueType type) { return type == QueueType::Classic ? "classic" : "quorum"; }

// Deleting it would take the operator's choice, and its messages, away.
Unexpected<CommonError> other_type(std::string_view what, const std::string& queue, QueueType wanted,
                                   std::string_view error) {
  const QueueType existing = wanted == QueueType::Classic ? QueueType::Quorum : QueueType::Classic;
  return unexpected(CommonError::rabbitmq(fmt::format(
      "{} {} exists as a {} queue and was left as it is: the queue type setting (rabbitmq.queue_type = \"{}\") "
      "does not match it ({})",
      what, queue, type_name(existing), type_name(wanted), error)));
}

bool names_argument(std::string_view error, std::string_view argument) {
  return error.find(fmt::format("inequivalent arg '{}'", argument)) != std::string_view::npos;
}

// What the queue whose declaration the broker refused is, against the type wanted.
enum class Existing { SameType, OtherType, Unknown };

// The broker's refusal names the first argument that differs. A queue of the other
// type differs in its type or in durability (a quorum queue is always durable).
// A durable queue met by a classic declaration is classic or quorum: declared as
// a quorum queue with the same arguments, a quorum queue answers declare-ok (and
// nothing changes) and a classic one names its type.
awaitable<Existing> existing_queue(RabbitMQPool& pool, const std::string& queue, const FieldTable& arguments,
                                   QueueType wanted, std::string_view error) {
  if (names_argument(error, "x-queue-type")) co_return Existing::OtherType;
  if (!names_argument(error, "durable")) co_return Existing::SameType;
  if (wanted == QueueType::Quorum) co_return Existing::OtherType;
  auto channel = co_await pool.create_channel();
  if (!channel) co_return Existing::Unknown;
  auto probe = co_await channel->queue_declare(queue_of_type(queue, arguments, QueueType::Quorum));
  if (probe) co_return Existing::OtherType;
  co_return names_argument(probe.error(), "x-queue-type") ? Existing::SameType : Existing::Unknown;
}

template <class... Args>
Unexpected<CommonError> failure(fmt::format_string<Args...> text, Args&&... args) {
  return unexpected(CommonError::rabbitmq(fmt::format(text, std::forward<Args>(args)...)));
}

// Migration: a consumer queue that exists with other arguments is deleted, with
// its messages and bindings, and declared anew.
awaitable<PoolResult<Ok>> recreate_consumer_queue(RabbitMQPool& pool, const std::string& queue,
                                                  const FieldTable& arguments, std::uint64_t ttl_ms, QueueType type) {
  log::warn(log_target, "Queue {} exists with different arguments, deleting and recreating...", queue);
  // The broker has closed the channel the declaration failed on.
  auto channel = co_await pool.create_channel();
  if (!channel) co_return failure("Failed to create migration channel: {}", channel.error().display());
  if (auto deleted = co_await channel->queue_delete(queue); !deleted) {
    co_return failure("Failed to delete queue {} during migration: {}", queue, deleted.error());
  }
  log::info(log_target, "Deleted queue: {}", queue);
  if (auto recreated = co_await channel->queue_declare(queue_of_type(queue, arguments, type)); !recreated) {
    co_return failure("Failed to recreate queue {}: {}", queue, recreated.error());
  }
  log::info(log_target, "Recreated queue: {} with message TTL: {}ms", queue, ttl_ms);
  co_return Ok{};
}

// The consumer queue, whose messages expire into `dlq` after `ttl_ms`.
awaitable<PoolResult<Ok>> declare_consumer_queue(RabbitMQPool& pool, const std::string& queue, const std::string& dlq,
                                                 std::uint64_t ttl_ms, QueueType type) {
  auto channel = co_await pool.get_channel();
  if (!channel) co_return unexpected(std::move(channel).error());
  const FieldTable arguments = consumer_queue_arguments(dlq, ttl_ms);
  auto declared = co_await channel->queue_declare(queue_of_type(queue, arguments, type));
  if (declared) {
    log::info(log_target, "Declared queue: {} (message TTL: {}ms)", queue, ttl_ms);
    co_return Ok{};
  }
  if (!has_other_arguments(declared.error())) {
    co_return failure("Failed to declare queue {}: {}", queue, declared.error());
  }
  const Existing existing = co_await existing_queue(pool, queue, arguments, type, declared.error());
  if (existing == Existing::OtherType) co_return other_type("Queue", queue, type, declared.error());
  if (existing == Existing::Unknown) co_return failure("Failed to declare queue {}: {}", queue, declared.error());
  co_return co_await recreate_consumer_queue(pool, queue, arguments, ttl_ms, type);
}

// Migration of a dead-letter queue, as for the consumer queue.
awaitable<PoolResult<Ok>> recreate_dead_letter_queue(RabbitMQPool& pool, const std::string& dlq,
                                                     const FieldTable& arguments, std::uint64_t ttl_ms, QueueType type) {
  log::warn(log_target, "DLQ {} exists with different arguments, deleting and recreating...", dlq);
  auto channel = co_await pool.create_channel();
  if (!channel) co_return failure("Failed to create migration channel for DLQ: {}", channel.error().display());
  if (auto deleted = co_await channel->queue_delete(dlq); !deleted) {
    co_return failure("Failed to delete DLQ {} during migration: {}", dlq, deleted.error());
  }
  log::info(log_target, "Deleted DLQ: {}", dlq);
  if (auto recreated = co_await channel->queue_declare(queue_of_type(dlq, arguments, type)); !recreated) {
    co_return failure("Failed to recreate DLQ {}: {}", dlq, recreated.error());
  }
  log::info(log_target, "Recreated DLQ: {} with TTL: {}ms", dlq, ttl_ms);
  co_return Ok{};
}

// The dead-letter queue, whose messages the broker discards after `ttl_ms`.
awaitable<PoolResult<Ok>> declare_dead_letter_queue(RabbitMQPool& pool, const std::string& dlq, std::uint64_t ttl_ms,
                                                    QueueType type) {
  auto channel = co_await pool.create_channel();
  if (!channel) co_return failure("Failed to create DLQ channel: {}", channel.error().display());
  const FieldTable arguments = dlq_arguments(ttl_ms);
  auto declared = co_await channel->queue_declare(queue_of_type(dlq, arguments, type));
  if (declared) {
    log::info(log_target, "Declared DLQ: {} (TTL: {}ms)", dlq, ttl_ms);
    co_return Ok{};
  }
  if (!has_other_arguments(declared.error())) co_return failure("Failed to declare DLQ {}: {}", dlq, declared.error());
  const Existing existing = co_await existing_queue(pool, dlq, arguments, type, declared.error());
  if (existing == Existing::OtherType) co_return other_type("DLQ", dlq, type, declared.error());
  if (existing == Existing::Unknown) co_return failure("Failed to declare DLQ {}: {}", dlq, declared.error());
  co_return co_await recreate_dead_letter_queue(pool, dlq, arguments, ttl_ms, type);
}

}  // namespace

boost::asio::awaitable<PoolResult<Ok>> RabbitMQPool::declare_queue_with_dlq(std::string queue, std::string dlq,
                                                                            std::uint64_t dlq_ttl_ms,
                                                                            std::uint64_t msg_ttl_ms, QueueType type) {
  // The consumer queue first, then the queue it dead-letters into.
  if (auto declared = co_await declare_consumer_queue(*this, queue, dlq, msg_ttl_ms, type); !declared) {
    co_return unexpected(std::move(declared).error());
  }
  co_return co_await declare_dead_letter_queue(*this, dlq, dlq_ttl_ms, type);
}

boost::asio::awaitable<PoolResult<std::string>> RabbitMQPool::setup_fanout_consumer_queue(
    std::string exchange, std::string base, std::uint64_t msg_ttl_ms, std::uint64_t dlq_ttl_ms,
    std::uint32_t max_attempts, QueueType type) {
  if (auto declared = co_await declare_fanout_exchange(exchange); !declared) {
    co_return unexpected(std::move(declared).error());
  }
  // Only busy candidates count as attempts; a free or missing one ends the search.
  for (std::uint32_t attempt = 0;; ++attempt) {
    const std::string candidate = candidate_name(base, attempt);
    const std::string queue = queue_name(exchange, candidate);
    const std::string dlq = dlq_name(queue);
    auto channel = co_await get_channel();
    if (!channel) co_return unexpected(std::move(channel).error());
    // Named first: GCC 12 destroys a capturing lambda or an aggregate built inside a co_await expression twice.
    QueueOptions passive{.name = queue, .passive = true};
    auto existing = co_await channel->queue_declare(std::move(passive));
    if (existing && existing->consumer_count > 0) {
      log::debug(log_target, "Queue '{}' has {} active consumers, trying next", queue, existing->consumer_count);
      if (attempt + 1 >= max_attempts) {
        co_return unexpected(CommonError::rabbitmq(
            fmt::format("Could not find available queue after {} attempts (base: {})", max_attempts, base)));
      }
      continue;
    }
    if (existing) {
      log::info(log_target, "Found available queue '{}' (exists, {} consumers) - ensuring queue/DLQ config is current",
                queue, existing->consumer_count);
      if (auto ok = co_await declare_queue_with_dlq(queue, dlq, dlq_ttl_ms, msg_ttl_ms, type); !ok) {
        co_return unexpected(std::move(ok).error());
      }
      if (auto ok = co_await bind_queue(queue, exchange); !ok) co_return unexpected(std::move(ok).error());
      co_return queue;
    }
    if (existing.error().find("NOT_FOUND") == std::string::npos) {
      co_return unexpected(
          CommonError::rabbitmq(fmt::format("Failed to check queue '{}': {}", queue, existing.error())));
    }
    if (auto ok = co_await declare_queue_with_dlq(queue, dlq, dlq_ttl_ms, msg_ttl_ms, type); !ok) {
      co_return unexpected(std::move(ok).error());
    }
    if (auto ok = co_await bind_queue(queue, exchange); !ok) co_return unexpected(std::move(ok).error());
    log::info(log_target, "Created new queue '{}' for consumer '{}' (message TTL: {}ms)", queue, candidate, msg_ttl_ms);
    co_return queue;
  }
}

boost::asio::awaitable<PoolResult<AmqpConsumer>> RabbitMQPool::start_consuming(std::string queue,
                                                                              std::string consumer_tag,
                                                                              std::uint16_t prefetch,
                                                                              DeliveryHandler handler) {
  auto channel = co_await create_channel();
  if (!channel) co_return unexpected(std::move(channel).error());
  if (auto qos = co_await channel->basic_qos(prefetch); !qos) {
    co_return unexpected(CommonError::rabbitmq(fmt::format("Failed to set QoS: {}", qos.error())));
  }
  auto consumer = co_await channel->basic_consume(queue, consumer_tag, std::move(handler));
  if (!consumer) {
    co_return unexpected(CommonError::rabbitmq(fmt::format("Failed to start consuming: {}", consumer.error())));
  }
  log::info(log_target, "Started consuming from queue: {} (prefetch: {})", queue, prefetch);
  co_return std::move(*consumer);
}

}  // namespace quorvane_common::rabbitmq
