#pragma once
// The program's own log file: tests mark where it stands and read what came after.
#include <cstddef>
#include <string>

namespace kavrel_test {

// The size of /tmp/kavrel.log now (0 when there is none).
std::size_t program_log_size();
// What /tmp/kavrel.log holds after the given size.
std::string program_log_since(std::size_t offset);

}  // namespace kavrel_test
