#pragma once
// The program's log file: every diagnostic goes here, since the console belongs
// to the alert table.
#include <chrono>
#include <string>
#include <string_view>

#include "log/log.hpp"

namespace kavrel_tui {

inline constexpr const char* log_file_path = "/tmp/kavrel.log";

// Opens the log file and installs it as the process-wide sink at level INFO.
// When the file cannot be opened safely, logging stays off for the run.
void setup_logging(const char* path = log_file_path);

// Whether NO_COLOR asks for text without styles: set, and not empty.
bool no_color();

// One log line: time, level, message, line feed; styled unless `plain`.
std::string format_log_line(std::chrono::system_clock::time_point when, quorvane_common::log::Level level,
                            std::string_view message, bool plain);

}  // namespace kavrel_tui
