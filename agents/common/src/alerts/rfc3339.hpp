#pragma once
// RFC 3339 date-times: the text form in which every instant travels.
#include <string>
#include <string_view>

#include "alerts/time.hpp"

namespace quorvane_common::alerts {

// "2024-03-01T14:30:05.25-05:00" and the like: any year from 0000 to 9999, 'T' or
// 't' between date and time, second 60 (a leap second), a fraction of any length
// (digits past nanoseconds are dropped), and 'Z', 'z' or a numeric offset up to
// 23:59 either way. False, `out` untouched, when the text is not such a date-time.
bool parse_rfc3339(std::string_view text, Instant& out);

// UTC with "+00:00"; fractional seconds only when not zero, in 3, 6 or 9 digits,
// as few as the value needs; a leap second as second 60. UTC names the years 0000
// to 9999 only: an instant a day beyond them (which an offset can reach, as in
// "0000-01-01T00:00:00+01:00") is written at the offset of 23:59 that brings it back
// into them, so that what is written always reads back as the same instant.
std::string format_rfc3339_utc(Instant instant);
void append_rfc3339_utc(std::string& out, Instant instant);

}  // namespace quorvane_common::alerts
