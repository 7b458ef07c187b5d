#include "json/rfc3339.hpp"

#include <fmt/format.h>

#include <chrono>

namespace quorvane_common::json {
namespace {

using namespace std::chrono;

// Reads exactly `width` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool at(std::string_view text, std::size_t pos, char expected) { return pos < text.size() && text[pos] == expected; }

}  // namespace

std::optional<alerts::Instant> parse_rfc3339(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!at(text, 4, '-') || !at(text, 7, '-') || !(at(text, 10, 'T') || at(text, 10, 't')) || !at(text, 13, ':') ||
      !at(text, 16, ':'))
    return std::nullopt;
  // Second 60 is a leap second; it lands on the first second of the next minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;

  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (at(text, pos, '.')) {
    ++pos;
    const std::size_t first = pos;
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += nanoseconds{(text[pos] - '0') * scale};
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }

  seconds offset{0};
  if (at(text, pos, 'Z') || at(text, pos, 'z')) {
    ++pos;
  } else if (at(text, pos, '+') || at(text, pos, '-')) {
    const auto offset_hours = digits(text, pos + 1, 2);
    const auto offset_minutes = digits(text, pos + 4, 2);
    if (!offset_hours || !offset_minutes || !at(text, pos + 3, ':') || *offset_hours > 23 || *offset_minutes > 59)
      return std::nullopt;
    offset = hours{*offset_hours} + minutes{*offset_minutes};
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // Whole seconds first: the nanosecond clock spans only the years 1678 to 2261.
  const sys_seconds utc = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} - offset;
  constexpr auto earliest = floor<seconds>(alerts::Instant::min()) + seconds{1};
  constexpr auto latest = floor<seconds>(alerts::Instant::max()) - seconds{1};
  if (utc < earliest || utc > latest) return std::nullopt;
  return alerts::Instant{utc} + fraction;
}

std::string format_rfc3339_utc(alerts::Instant instant) {
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(instant - day)};
  const auto nanos = (instant - floor<seconds>(instant)).count();
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 time.hours().count(), time.minutes().count(), time.seconds().count());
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
