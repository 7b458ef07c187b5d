#pragma once
// File paths as the program's own text holds them, UTF-8, to and from the
// system's: on Windows a path is UTF-16, and std::filesystem would convert
// narrow text through the C runtime's locale rather than as UTF-8.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane_common {

std::filesystem::path file_path(std::string_view utf8);
std::string path_text(const std::filesystem::path& path);

// std::fopen for such a path.
std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode);

}  // namespace quorvane_common
