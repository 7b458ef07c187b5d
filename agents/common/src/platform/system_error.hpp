#pragma once
// The operating system's own words for its errors, with their numbers, as every
// message of this project shows them: "No such file or directory (os error 2)".
#include <string>

namespace quorvane_common {

// The error the last failed system call left: errno on POSIX systems, the
// calling thread's last-error code on Windows.
int last_system_error();

// The system's text for that code, followed by " (os error N)".
std::string system_error_text(int code);

inline std::string last_system_error_text() { return system_error_text(last_system_error()); }

}  // namespace quorvane_common
