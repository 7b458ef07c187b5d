#pragma once
// Date-times travel as RFC 3339 text with an offset and are held as UTC instants.
#include <chrono>

namespace quorvane_common::alerts {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

}  // namespace quorvane_common::alerts
