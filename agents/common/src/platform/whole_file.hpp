#pragma once
// A file read whole, as the configuration is.
#include <filesystem>
#include <string>

#include "result.hpp"

namespace quorvane_common {

// Its bytes; the error text is the system's, with its code.
Result<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace quorvane_common
