#pragma once
// The command line a command for an alert runs with: the alert's record line
// on its standard input and its main figures in KAVREL_ variables.
#include <chrono>
#include <string>
#include <vector>

#include "alerts/alert_row.hpp"
#include "notify/process.hpp"

namespace kavrel_tui::notify {

CommandLine alert_command(std::vector<std::string> argv, const quorvane_common::alerts::AlertRow& row,
                          std::chrono::system_clock::time_point received);

}  // namespace kavrel_tui::notify
