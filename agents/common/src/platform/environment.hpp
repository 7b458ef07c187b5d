#pragma once
// What the process was started with, as UTF-8 text on every system: its
// arguments and its environment variables. On Windows both are read through the
// wide calls, so no character is lost to the ANSI code page.
#include <optional>
#include <string>
#include <vector>

namespace quorvane_common {

// The program's arguments, its own name first: argv as given on POSIX systems;
// on Windows the process's command line, split by the system's own rules
// (CommandLineToArgvW).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The variable's value; none when it is not set.
std::optional<std::string> environment_variable(const char* name);

// The process's own id, as the system's tools name it.
unsigned long process_id();

}  // namespace quorvane_common
