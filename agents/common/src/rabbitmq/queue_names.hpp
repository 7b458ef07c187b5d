#pragma once
// Names and arguments of a consumer's queue and its dead-letter queue.
#include <cstdint>
#include <string>
#include <string_view>

#include "rabbitmq/field_table.hpp"

namespace quorvane_common::rabbitmq {

// Classic: transient, on one node. Quorum: durable, replicated across a cluster's
// nodes, so it outlives the loss of a minority of them.
enum class QueueType { Classic, Quorum };

// The candidate consumer name of an attempt: base, then base-1, base-2, ...
std::string candidate_name(std::string_view base, std::uint32_t attempt);
// "{exchange}.{candidate}"
std::string queue_name(std::string_view exchange, std::string_view candidate);
// "{queue}.dlq"
std::string dlq_name(std::string_view queue);

// Expired or rejected messages go through the default exchange into the DLQ.
FieldTable consumer_queue_arguments(std::string_view dlq, std::uint64_t msg_ttl_ms);
// Messages expire from the DLQ and are discarded.
FieldTable dlq_arguments(std::uint64_t dlq_ttl_ms);

}  // namespace quorvane_common::rabbitmq
