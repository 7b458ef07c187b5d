#include "platform/system_error.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <string_view>

namespace quorvane_common {

int last_system_error() { return static_cast<int>(::GetLastError()); }

std::string system_error_text(int code) {
  // Language 0: the user's own, as the system words it elsewhere.
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string_view words(text != nullptr ? text : "", length);
  // The system ends its texts with a full stop and a line break; the chain adds its own.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
    words.remove_suffix(1);
  std::string result = words.empty() ? fmt::format("Unknown error (os error {})", code)
                                     : fmt::format("{} (os error {})", words, code);
  ::LocalFree(text);
  return result;
}

}  // namespace quorvane_common
