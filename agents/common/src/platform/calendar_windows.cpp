#include "platform/calendar.hpp"

#include <string_view>

namespace quorvane_common {

std::optional<std::tm> local_calendar_time(std::time_t time) {
  std::tm result{};
  if (localtime_s(&result, &time) != 0) return std::nullopt;
  return result;
}

std::optional<std::tm> utc_calendar_time(std::time_t time) {
  std::tm result{};
  if (gmtime_s(&result, &time) != 0) return std::nullopt;
  return result;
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
