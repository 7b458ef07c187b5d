/*
 * Measures the log by opening it at its end, and later reads from such an offset onwards; a log
 * that cannot be opened counts as empty in both cases.
 */
#include "program_log.hpp"

#include <fstream>
#include <sstream>

namespace kavrel_test {
namespace {

constexpr const char* log_path = "/tmp/kavrel.log";

}  // namespace

std::size_t program_log_size() {
  std::ifstream log(log_path, std::ios::binary | std::ios::ate);
  return log ? static_cast<std::size_t>(log.tellg()) : 0;
}

std::string program_log_since(std::size_t offset) {
  std::ifstream log(log_path, std::ios::binary);
  if (!log) return {};
  log.seekg(static_cast<std::streamoff>(offset));
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

}  // namespace kavrel_test
