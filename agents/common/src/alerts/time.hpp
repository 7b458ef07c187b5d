#pragma once
// Date-times travel as RFC 3339 text with an offset and are held as UTC instants.
#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/traits.hpp"

namespace quorvane_common::alerts {

// A UTC instant to the nanosecond, for every date-time RFC 3339 can write (the
// years 0000 to 9999 at any offset): whole seconds since 1970-01-01T00:00:00Z as
// POSIX time counts them, and the nanoseconds into that second. A signed 64-bit
// count of nanoseconds alone would end at the years 1678 and 2261.
//
// A leap second, "23:59:60", is the second before it running on: `nanos` from
// 1,000,000,000 up. It keeps its own place, after every instant of :59 and before
// the next minute, and is written and drawn as :60.
struct Instant {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;  // below 2,000,000,000; 1,000,000,000 or more only in a leap second

  static constexpr std::uint32_t nanos_per_second = 1'000'000'000;

  constexpr Instant() = default;
  constexpr Instant(std::int64_t unix_seconds, std::uint32_t nanos) : unix_seconds(unix_seconds), nanos(nanos) {}
  // Any time point of the system clock, exactly (to the nanosecond); never a leap second.
  template <class Duration>
  constexpr Instant(std::chrono::sys_time<Duration> time) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(time);
    unix_seconds = whole.time_since_epoch().count();
    nanos = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(time - whole).count());
  }

  constexpr bool is_leap_second() const { return nanos >= nanos_per_second; }
  // The POSIX second the instant falls in; a leap second's is the :59 before it.
  constexpr std::chrono::sys_seconds posix_second() const {
    return std::chrono::sys_seconds{std::chrono::seconds{unix_seconds}};
  }
  // The nanoseconds into the second as written (a leap second's without its extra second).
  constexpr std::uint32_t subsecond_nanos() const { return is_leap_second() ? nanos - nanos_per_second : nanos; }

  friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
};

// Declared with the rest of RFC 3339 in alerts/rfc3339.hpp.
bool parse_rfc3339(std::string_view text, Instant& out);
void append_rfc3339_utc(std::string& out, Instant instant);

}  // namespace quorvane_common::alerts

// Instants travel as RFC 3339 text, written in UTC (nothing to escape).
template <>
struct quorvane_common::json::TextForm<quorvane_common::alerts::Instant> {
  static constexpr std::string_view expected = "an RFC 3339 date-time";
  static bool parse(std::string_view text, alerts::Instant& out) { return alerts::parse_rfc3339(text, out); }
  static void append(std::string& out, const alerts::Instant& instant) { alerts::append_rfc3339_utc(out, instant); }
};
