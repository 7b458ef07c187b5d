#include "platform/calendar.hpp"

#include <string_view>

namespace quorvane_common {
namespace {

// The C runtime computes calendar time from 1970 to 3000 only. The Gregorian
// calendar repeats every 400 years, weekdays included: every time is moved by
// whole cycles into that span, computed there, and its year moved back.
constexpr std::time_t cycle_seconds = 146097LL * 86400;
constexpr int cycle_years = 400;

template <class Convert>
std::optional<std::tm> in_supported_span(std::time_t time, Convert convert) {
  // Into 2370..2769, so that no zone's offset leads out of the span.
  const long long whole = time >= 0 ? time / cycle_seconds : (time - cycle_seconds + 1) / cycle_seconds;
  const long long cycles = whole - 1;
  std::tm result{};
  const std::time_t moved = time - cycles * cycle_seconds;
  if (convert(&result, &moved) != 0) return std::nullopt;
  result.tm_year += static_cast<int>(cycles * cycle_years);
  return result;
}

}  // namespace

std::optional<std::tm> local_calendar_time(std::time_t time) {
  return in_supported_span(time, [](std::tm* tm, const std::time_t* t) { return localtime_s(tm, t); });
}

std::optional<std::tm> utc_calendar_time(std::time_t time) {
  return in_supported_span(time, [](std::tm* tm, const std::time_t* t) { return gmtime_s(tm, t); });
}

namespace {

// The C runtime's strftime hands a conversion it does not know to the invalid
// parameter handler, which ends the program by default: only these pass, with
// the flag '#' that Windows allows.
bool known_conversions(std::string_view pattern) {
  constexpr std::string_view known = "aAbBcdHIjmMpSUwWxXyYzZ%";
  for (std::size_t at = pattern.find('%'); at != std::string_view::npos; at = pattern.find('%', at)) {
    ++at;
    if (at < pattern.size() && pattern[at] == '#') ++at;
    if (at >= pattern.size() || known.find(pattern[at]) == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

std::optional<std::string> format_calendar_time(const std::string& pattern, const std::tm& time) {
  if (!known_conversions(pattern)) return std::nullopt;
  std::string text(pattern.size() + 256, '\0');
  const std::size_t length = std::strftime(text.data(), text.size(), pattern.c_str(), &time);
  if (length == 0) return std::nullopt;
  text.resize(length);
  return text;
}

}  // namespace quorvane_common
