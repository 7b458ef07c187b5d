#pragma once
// The program's outermost sequence: configuration, log, banner, display, alert
// source, raw mode, the main loop, and the orderly stop after it.
#include <boost/asio/awaitable.hpp>

#include "error_chain.hpp"
#include "main/options.hpp"
#include "result.hpp"

namespace kavrel_tui {

// Runs kavrel with the parsed command line until the user quits or the source
// ends. Gives the exit status, or the failure that ended start-up.
boost::asio::awaitable<quorvane_common::Result<int, quorvane_common::ErrorChain>> run_kavrel(Args args);

}  // namespace kavrel_tui
