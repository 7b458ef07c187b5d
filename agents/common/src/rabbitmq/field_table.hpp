#pragma once
// AMQP argument tables as plain values; the broker thread encodes them.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane_common::rabbitmq {

// A long string ('S') or a signed 64-bit integer ('l').
using FieldValue = std::variant<std::string, std::int64_t>;
using FieldTable = std::vector<std::pair<std::string, FieldValue>>;

}  // namespace quorvane_common::rabbitmq
