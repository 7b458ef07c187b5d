#pragma once
// How a start-up failure is shown on standard error.
#include <string>

#include "error_chain.hpp"

namespace kavrel_tui {

// "Error: " and the message; then, with causes, an empty line, "Caused by:" and
// one indented line per cause (numbered from 0 when there are several). Lines
// of a multi-line cause stay indented under its first line.
std::string format_error_report(const quorvane_common::ErrorChain& error);

}  // namespace kavrel_tui
