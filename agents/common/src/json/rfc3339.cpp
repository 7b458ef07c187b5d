/*
 * Converts between RFC 3339 timestamps and nanosecond instants. Parsing checks the fixed-position
 * date and time, then walks an optional fraction and an offset that must end the text. The fields
 * become whole UTC seconds through a day count, and the fraction is added only after a range
 * check. Formatting goes the other way and always writes UTC.
 */
#include "json/rfc3339.hpp"

#include <fmt/format.h>

#include <chrono>

namespace quorvane_common::json {
namespace {

using namespace std::chrono;

// The value of `width` digits at `pos`, or -1 when any of them is not a digit.
int digits(const char* text, std::size_t pos, std::size_t width) {
  int value = 0;
  bool ok = true;
  for (std::size_t i = pos; i < pos + width; ++i) {
    // A character below '0' wraps to a huge unsigned value, so the single test against 9 rejects
    // both sides of the digit range.
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    ok &= digit <= 9;
    value = value * 10 + static_cast<int>(digit);
  }
  return ok ? value : -1;
}

constexpr std::int64_t powers_of_ten[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

bool is_leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// `month` must already be 1 to 12, since it indexes the table.
int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a valid date of the proleptic Gregorian calendar
// (the well-known era arithmetic; chrono's own conversion is several times slower).
std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end. 1970-01-01 becomes year 1969, era 4, year of era 369, day of year
  // 306: 584388 + 135080 - 719468 = 0.
  year -= month <= 2;
  const int era = year / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return std::int64_t{era} * 146097 + day_of_era - 719468;
}

}  // namespace

// `out` is written only on success.
bool parse_rfc3339(std::string_view text, alerts::Instant& out) {
  // "YYYY-MM-DDTHH:MM:SS" and at least one character of offset.
  if (text.size() < 20) return false;
  const char* p = text.data();
  if (p[4] != '-' || p[7] != '-' || (p[10] != 'T' && p[10] != 't') || p[13] != ':' || p[16] != ':')
    return false;
  const int year = digits(p, 0, 4);
  const int month = digits(p, 5, 2);
  const int day = digits(p, 8, 2);
  const int hour = digits(p, 11, 2);
  const int minute = digits(p, 14, 2);
  const int second = digits(p, 17, 2);
  // Second 60 is a leap second; it lands on the first second of the next minute.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60)
    return false;
  // The month is tested first, which keeps the lookup in `days_in_month` within its table.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;

  std::size_t pos = 19;
  std::int64_t fraction = 0;
  if (p[pos] == '.') {
    const std::size_t first = ++pos;
    while (pos < text.size() && static_cast<unsigned char>(p[pos]) - unsigned{'0'} <= 9) {
      // Digits past nanoseconds are dropped.
      if (pos - first < 9) fraction = fraction * 10 + (p[pos] - '0');
      ++pos;
    }
    const std::size_t count = pos - first;
    if (count == 0) return false;
    // Scales to nanoseconds: ".25" gives 25 with count 2, times 10^7, so 250000000.
    if (count < 9) fraction *= powers_of_ten[9 - count];
  }

  seconds offset{0};
  // Both forms must end exactly at the end of the text, so trailing characters are refused; the
  // length tests also come before any read at `pos`.
  if (pos + 1 == text.size() && (p[pos] == 'Z' || p[pos] == 'z')) {
    pos += 1;
  } else if (pos + 6 == text.size() && (p[pos] == '+' || p[pos] == '-') && p[pos + 3] == ':') {
    const int offset_hours = digits(p, pos + 1, 2);
    const int offset_minutes = digits(p, pos + 4, 2);
    if (offset_hours < 0 || offset_hours > 23 || offset_minutes < 0 || offset_minutes > 59) return false;
    offset = hours{offset_hours} + minutes{offset_minutes};
    if (p[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return false;
  }

  // Whole seconds first: the nanosecond clock spans only the years 1678 to 2261.
  const sys_seconds utc = sys_days{days{days_from_civil(year, month, day)}} + hours{hour} + minutes{minute} +
                          seconds{second} - offset;
  // The second kept free at each end leaves room for the conversion to nanoseconds and the added
  // fraction without overflow.
  constexpr auto earliest = floor<seconds>(alerts::Instant::min()) + seconds{1};
  constexpr auto latest = floor<seconds>(alerts::Instant::max()) - seconds{1};
  if (utc < earliest || utc > latest) return false;
  out = alerts::Instant{utc} + nanoseconds{fraction};
  return true;
}

std::string format_rfc3339_utc(alerts::Instant instant) {
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one nanosecond
  // before the epoch is 1969-12-31T23:59:59.999999999.
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(instant - day)};
  const auto nanos = (instant - floor<seconds>(instant)).count();
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 time.hours().count(), time.minutes().count(), time.seconds().count());
  // Uses the shortest of no fraction, 3, 6 or 9 digits that loses nothing: 1500000 ns is written
  // ".001500".
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) fmt::format_to(std::back_inserter(text), ".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    fmt::format_to(std::back_inserter(text), ".{:06}", nanos / 1'000);
  } else {
    fmt::format_to(std::back_inserter(text), ".{:09}", nanos);
  }
  text += "+00:00";
  return text;
}

}  // namespace quorvane_common::json
