#include "platform/whole_file.hpp"

#include <windows.h>

#include <array>

#include "platform/system_error.hpp"

namespace quorvane_common {

Result<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  // Others may go on writing, renaming or deleting it meanwhile, as on other systems.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return unexpected(last_system_error_text());
  std::string text;
  std::array<char, 64 * 1024> piece{};
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &read, nullptr)) {
      auto error = last_system_error_text();
      ::CloseHandle(file);
      return unexpected(std::move(error));
    }
    if (read == 0) break;
    text.append(piece.data(), read);
  }
  ::CloseHandle(file);
  return text;
}

}  // namespace quorvane_common
