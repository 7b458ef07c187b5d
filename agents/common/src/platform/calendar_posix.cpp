#include "platform/calendar.hpp"

namespace quorvane_common {

std::optional<std::tm> local_calendar_time(std::time_t time) {
  std::tm result{};
  if (localtime_r(&time, &result) == nullptr) return std::nullopt;
  return result;
}

std::optional<std::tm> utc_calendar_time(std::time_t time) {
  std::tm result{};
  if (gmtime_r(&time, &result) == nullptr) return std::nullopt;
  return result;
}

}  // namespace quorvane_common
