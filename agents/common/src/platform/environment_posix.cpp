#include "platform/environment.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quorvane_common {

std::vector<std::string> command_line_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace quorvane_common
