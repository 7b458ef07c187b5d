#pragma once
// The main loop: redraws on every tick of the redraw timer, adds the alerts of
// the alert channel to the display, applies news, and ends on a quit key (which
// sets the shutdown signal) or when the channel closes (which leaves it alone).
#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "alert_channel.hpp"
#include "display/alert_display.hpp"
#include "main/keys.hpp"
#include "shutdown_signal.hpp"

namespace kavrel_tui {

// Runs on a strand of its own: every input's completion is handled there, so the
// display needs no lock. The first tick is due at once; ticks missed while busy follow
// back to back. `redraw_period` must be positive; one too long for the clock to
// count gives the first tick and no other. Events still queued when a quit
// key is taken are left unhandled.
boost::asio::awaitable<void> run_main_loop(kavrel_core::AlertChannel& alerts, KeyReader& keys, AlertDisplay& display,
                                           kavrel_core::ShutdownSignal& shutdown,
                                           std::chrono::milliseconds redraw_period);

}  // namespace kavrel_tui
