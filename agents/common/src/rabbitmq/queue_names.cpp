#include "rabbitmq/queue_names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace quorvane_common::rabbitmq {
namespace {

// The broker reads TTLs as signed 64-bit integers.
std::int64_t ttl_field(std::uint64_t ttl_ms) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(ttl_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

}  // namespace

std::string candidate_name(std::string_view base, std::uint32_t attempt) {
  return attempt == 0 ? std::string(base) : fmt::format("{}-{}", base, attempt);
}

std::string queue_name(std::string_view exchange, std::string_view candidate) {
  return fmt::format("{}.{}", exchange, candidate);
}

std::string dlq_name(std::string_view queue) { return fmt::format("{}.dlq", queue); }

FieldTable consumer_queue_arguments(std::string_view dlq, std::uint64_t msg_ttl_ms) {
  return {
      {"x-dead-letter-exchange", std::string()},
      {"x-dead-letter-routing-key", std::string(dlq)},
      {"x-message-ttl", ttl_field(msg_ttl_ms)},
  };
}

FieldTable dlq_arguments(std::uint64_t dlq_ttl_ms) { return {{"x-message-ttl", ttl_field(dlq_ttl_ms)}}; }

}  // namespace quorvane_common::rabbitmq
