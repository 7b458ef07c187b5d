#pragma once
// The main loop: redraws on every tick of the redraw timer, adds the alerts of
// the alert channel to the display, applies news, passes on the source's state
// and the terminal's size, and ends on a quit key (which sets the shutdown
// signal) or when the channel closes (which leaves it alone).
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>

#include "alert_channel.hpp"
#include "display/alert_display.hpp"
#include "main/keys.hpp"
#include "notify/handoff.hpp"
#include "notify/notifier.hpp"
#include "record/alert_recorder.hpp"
#include "result.hpp"
#include "shutdown_signal.hpp"

namespace kavrel_tui {

// What the opt-in settings add to the loop.
struct MainLoopExtras {
  // Asked for the terminal's size on every SIGWINCH, which then goes to the
  // display; empty: window changes are not watched.
  std::function<std::optional<TerminalSize>()> terminal_size;
  // Every alert and news context received goes to it too.
  AlertRecorder* recorder = nullptr;
  // Every alert the display takes goes to it too.
  Notifier* notifier = nullptr;
  // The keys of display.interactive: p (pause), r (reload the filters), m (mute
  // the bell), and those of the views over the kept rows.
  bool interactive = false;
  // The command of o; none without a [handoff] table.
  Handoff* handoff = nullptr;
  // The [filter] table read again, for r.
  std::function<quorvane_common::Result<FilterConfig, std::string>()> reload_filter;
};

// Runs on a strand of its own: every input's completion is handled there, so the
// display needs no lock. The first tick is due at once; ticks missed while busy follow
// back to back. `redraw_period` must be positive; one too long for the clock to
// count gives the first tick and no other. Events still queued when a quit
// key is taken are left unhandled.
boost::asio::awaitable<void> run_main_loop(kavrel_core::AlertChannel& alerts, KeyReader& keys, AlertDisplay& display,
                                           kavrel_core::ShutdownSignal& shutdown,
                                           std::chrono::milliseconds redraw_period, MainLoopExtras extras = {});

}  // namespace kavrel_tui
