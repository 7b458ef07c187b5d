#include "platform/environment.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/wide_text.hpp"

namespace quorvane_common {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Only when the system has no memory left: the C runtime's own reading.
  if (words == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(narrow_text(words[i]));
  ::LocalFree(words);
  return arguments;
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = wide_text(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero is an unset variable, or one set to the empty text.
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: the length asked for counts the terminating null.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return narrow_text(value);
  }
}

unsigned long process_id() { return ::GetCurrentProcessId(); }

}  // namespace quorvane_common
