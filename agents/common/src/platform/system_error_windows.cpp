#include "platform/system_error.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <string_view>

#include "platform/wide_text.hpp"

namespace quorvane_common {

int last_system_error() { return static_cast<int>(::GetLastError()); }

std::string system_error_text(int code) {
  // Language 0: the user's own, as the system words it elsewhere. Wide, so that
  // a localised text reaches the UTF-8 console and log whole.
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view words(text != nullptr ? text : L"", length);
  // The system ends its texts with a full stop and a line break; the chain adds its own.
  while (!words.empty() &&
         (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' || words.back() == L'.'))
    words.remove_suffix(1);
  std::string result = words.empty() ? fmt::format("Unknown error (os error {})", code)
                                     : fmt::format("{} (os error {})", narrow_text(words), code);
  ::LocalFree(text);
  return result;
}

}  // namespace quorvane_common
