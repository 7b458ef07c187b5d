#include "platform/file_path.hpp"

namespace quorvane_common {

std::filesystem::path file_path(std::string_view utf8) { return std::filesystem::path(utf8); }
std::string path_text(const std::filesystem::path& path) { return path.string(); }

std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace quorvane_common
