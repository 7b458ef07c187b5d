#pragma once
// Broken-down calendar time, in the user's time zone or in UTC, as the system
// computes it.
#include <ctime>
#include <optional>

namespace quorvane_common {

std::optional<std::tm> local_calendar_time(std::time_t time);
std::optional<std::tm> utc_calendar_time(std::time_t time);

}  // namespace quorvane_common
