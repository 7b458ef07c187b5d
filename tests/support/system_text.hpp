#pragma once
// What tests ask of the C library beside the program: the environment, the time
// zone, and the C library's own width of a character as a second opinion.
#include <optional>

namespace kavrel_test {

void set_env(const char* name, const char* value);
void unset_env(const char* name);
// A zone as a POSIX rule ("UTC0", "XST-2"), so that no zone files are needed.
void use_time_zone(const char* zone);
// The code of the system's error for reading a directory as a file.
extern const int directory_read_error;
// The columns the C library gives a character in a UTF-8 locale; none where the
// C library has no such table (Windows) or no width for it.
std::optional<int> c_library_width(char32_t c);

}  // namespace kavrel_test
