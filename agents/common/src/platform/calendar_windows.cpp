#include "platform/calendar.hpp"

#include <string_view>

namespace quorvane_common {
namespace {

// The C runtime computes calendar time from 1970 to 3000 only. The Gregorian
// calendar repeats every 400 years, weekdays included: a time outside that span
// is moved by whole cycles into it, computed there, and its year moved back.
// Times inside it are computed as they are, with their own year's zone rules.
constexpr std::time_t cycle_seconds = 146097LL * 86400;
constexpr int cycle_years = 400;
constexpr std::time_t span_end = 32503680000LL;  // 3000-01-01T00:00:00Z
// Kept clear of the span's ends, so that no zone's offset leads out of it.
constexpr std::time_t margin = 2 * 86400;

template <class Convert>
std::optional<std::tm> in_supported_span(std::time_t time, Convert convert) {
  std::tm result{};
  if (time >= margin && time < span_end - margin) {
    if (convert(&result, &time) != 0) return std::nullopt;
    return result;
  }
  // Into 2370..2769.
  const long long whole = time >= 0 ? time / cycle_seconds : (time - cycle_seconds + 1) / cycle_seconds;
  const long long cycles = whole - 1;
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
