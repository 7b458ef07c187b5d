#include "platform/system_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace quorvane_common {

int last_system_error() { return errno; }

std::string system_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace quorvane_common
