#pragma once
// RFC 3339 date-times: the text form in which every instant travels.
#include <string>
#include <string_view>

#include "alerts/time.hpp"

namespace quorvane_common::json {

// "2024-03-01T14:30:05.25-05:00" and the like: 'T' or 't' between date and time,
// a fraction of any length (digits past nanoseconds are dropped), and 'Z', 'z' or
// a numeric offset. False, `out` untouched, when the text is not such a
// date-time or lies outside the years the instant can hold (1678 to 2261).
bool parse_rfc3339(std::string_view text, alerts::Instant& out);

// UTC with "+00:00"; fractional seconds only when not zero, in 3, 6 or 9 digits,
// as few as the value needs.
std::string format_rfc3339_utc(alerts::Instant instant);

}  // namespace quorvane_common::json
