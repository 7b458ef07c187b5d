#pragma once
// Broken-down calendar time, in the user's time zone or in UTC, as the system
// computes it.
#include <ctime>
#include <optional>
#include <string>

namespace quorvane_common {

std::optional<std::tm> local_calendar_time(std::time_t time);
std::optional<std::tm> utc_calendar_time(std::time_t time);

// The pattern with its strftime conversions filled in from `time`; none when
// they give nothing, or hold a conversion the system does not know.
std::optional<std::string> format_calendar_time(const std::string& pattern, const std::tm& time);

}  // namespace quorvane_common
