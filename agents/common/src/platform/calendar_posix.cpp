#include "platform/calendar.hpp"

namespace quorvane_common {

std::optional<std::tm> local_calendar_time(std::time_t time) {
  std::tm result{};
  if (localtime_r(&time, &result) == nullptr) return std::nullopt;
  return result;
}

std::optional<std::tm> utc_calendar_time(std::time_t time) {
  std::tm result{};
  if (gmtime_r(&time, &result) == nullptr) return std::nullopt;
  return result;
}

std::optional<std::string> format_calendar_time(const std::string& pattern, const std::tm& time) {
  std::string text(pattern.size() + 256, '\0');
  const std::size_t length = std::strftime(text.data(), text.size(), pattern.c_str(), &time);
  if (length == 0) return std::nullopt;
  text.resize(length);
  return text;
}

}  // namespace quorvane_common
