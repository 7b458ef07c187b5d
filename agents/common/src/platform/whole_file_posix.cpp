#include "platform/whole_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/system_error.hpp"

namespace quorvane_common {

Result<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  // A directory opens as a stream and fails only in the first read, by an exception.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return unexpected(system_error_text(EISDIR));
  std::ifstream file(path, std::ios::binary);
  if (!file) return unexpected(system_error_text(errno));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return unexpected(system_error_text(errno));
  return text;
}

}  // namespace quorvane_common
