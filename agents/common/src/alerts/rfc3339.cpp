#include "alerts/rfc3339.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace quorvane_common::alerts {
namespace {

// The value of `width` digits at `pos`, or -1 when any of them is not a digit.
int digits(const char* text, std::size_t pos, std::size_t width) {
  int value = 0;
  bool ok = true;
  for (std::size_t i = pos; i < pos + width; ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
    ok &= digit <= 9;
    value = value * 10 + static_cast<int>(digit);
  }
  return ok ? value : -1;
}

constexpr std::uint32_t powers_of_ten[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

bool is_leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// Days from 1970-01-01 to a valid date of the proleptic Gregorian calendar from
// the year 0000 on (the well-known era arithmetic; chrono's own conversion is
// several times slower). The years are counted one era of 400 years late, so that
// the year before March of 0000 is no negative number: unsigned divisions by
// constants are multiplications, where the signed ones here became divisions.
constexpr std::int64_t days_from_civil(int year, int month, int day) {
  constexpr unsigned era_days = 146097;
  const unsigned shifted_year = static_cast<unsigned>(year) + 400 - (month <= 2);
  const unsigned era = shifted_year / 400;
  const unsigned year_of_era = shifted_year - era * 400;
  const auto month_from_march = static_cast<unsigned>(month > 2 ? month - 3 : month + 9);
  const unsigned day_of_year = (153 * month_from_march + 2) / 5 + static_cast<unsigned>(day) - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return std::int64_t{era} * era_days + day_of_era - 719468 - era_days;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The date of a day counted from 1970-01-01, the inverse of days_from_civil.
Civil civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

// The largest offset RFC 3339 can write, 23:59, and the days UTC can name.
constexpr int largest_offset = 23 * 3'600 + 59 * 60;
constexpr std::int64_t first_day = days_from_civil(0, 1, 1);
constexpr std::int64_t last_day = days_from_civil(9999, 12, 31);
static_assert(first_day == -719528 && last_day == 2932896);

}  // namespace

bool parse_rfc3339(std::string_view text, Instant& out) {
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
  // Second 60 is a leap second, taken in any minute as RFC 3339's grammar does.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60)
    return false;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;

  std::size_t pos = 19;
  std::uint32_t fraction = 0;
  if (p[pos] == '.') {
    const std::size_t first = ++pos;
    while (pos < text.size() && static_cast<unsigned char>(p[pos]) - unsigned{'0'} <= 9) {
      // Digits past nanoseconds are dropped.
      if (pos - first < 9) fraction = fraction * 10 + static_cast<std::uint32_t>(p[pos] - '0');
      ++pos;
    }
    const std::size_t count = pos - first;
    if (count == 0) return false;
    if (count < 9) fraction *= powers_of_ten[9 - count];
  }

  int offset = 0;
  if (pos + 1 == text.size() && (p[pos] == 'Z' || p[pos] == 'z')) {
    pos += 1;
  } else if (pos + 6 == text.size() && (p[pos] == '+' || p[pos] == '-') && p[pos + 3] == ':') {
    const int offset_hours = digits(p, pos + 1, 2);
    const int offset_minutes = digits(p, pos + 4, 2);
    if (offset_hours < 0 || offset_hours > 23 || offset_minutes < 0 || offset_minutes > 59) return false;
    offset = offset_hours * 3600 + offset_minutes * 60;
    if (p[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return false;
  }

  // Every year of four digits at every offset fits the instant: no range to check.
  // A leap second is the second before it running on.
  const bool leap = second == 60;
  out.unix_seconds = days_from_civil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + (second - leap) - offset;
  out.nanos = fraction + (leap ? Instant::nanos_per_second : 0);
  return true;
}

void append_rfc3339_utc(std::string& out, Instant instant) {
  // UTC names the years 0000 to 9999 only; an instant that an offset placed a day
  // beyond them is written at the offset that brings it back, the same instant.
  int offset = 0;
  const std::int64_t utc_day = floor_div(instant.unix_seconds, 86'400);
  if (utc_day < first_day) offset = largest_offset;
  else if (utc_day > last_day) offset = -largest_offset;
  const std::int64_t local = instant.unix_seconds + offset;
  const std::int64_t day = floor_div(local, 86'400);
  const Civil date = civil_from_days(day);
  const std::int64_t second_of_day = local - day * 86'400;
  const std::uint32_t nanos = instant.subsecond_nanos();

  const auto text = std::back_inserter(out);
  fmt::format_to(text, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                 second_of_day / 3'600, second_of_day / 60 % 60,
                 second_of_day % 60 + (instant.is_leap_second() ? 1 : 0));
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) fmt::format_to(text, ".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    fmt::format_to(text, ".{:06}", nanos / 1'000);
  } else {
    fmt::format_to(text, ".{:09}", nanos);
  }
  if (offset == 0) {
    out += "+00:00";
  } else {
    const int magnitude = offset < 0 ? -offset : offset;
    fmt::format_to(text, "{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3'600,
                   magnitude / 60 % 60);
  }
}

std::string format_rfc3339_utc(Instant instant) {
  std::string text;
  append_rfc3339_utc(text, instant);
  return text;
}

}  // namespace quorvane_common::alerts
