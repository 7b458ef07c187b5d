#include "platform/file_path.hpp"

#include "platform/wide_text.hpp"

namespace quorvane_common {

std::filesystem::path file_path(std::string_view utf8) { return std::filesystem::path(wide_text(utf8)); }
std::string path_text(const std::filesystem::path& path) { return narrow_text(path.native()); }

std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode) {
  return ::_wfopen(path.c_str(), wide_text(mode).c_str());
}

}  // namespace quorvane_common
