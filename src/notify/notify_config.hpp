#pragma once
// The [notify] and [handoff] tables as plain values: a command run for each
// alert that passes the filters and whose tier is listed, and one run on the
// trader's request, within limits that keep a slow or broken command from
// costing more than its own time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "alerts/enums.hpp"

namespace kavrel_tui {

struct NotifyConfig {
  std::vector<std::string> command;  // the program and its arguments; empty: no command
  std::vector<quorvane_common::alerts::QualityTier> tiers = {quorvane_common::alerts::QualityTier::A};
  std::size_t max_running = 4;        // commands running at once
  std::uint64_t timeout_ms = 5000;    // then the command is ended
  std::size_t max_per_minute = 30;    // commands started in any minute

  bool operator==(const NotifyConfig&) const = default;
};

// The [handoff] table: the command o runs for the selected alert's symbol, which
// stands in place of every {symbol} in its arguments.
struct HandoffConfig {
  std::vector<std::string> command;  // the program and its arguments; empty: o runs nothing
  std::uint64_t timeout_ms = 10000;  // then the command is ended
  std::size_t max_running = 4;       // hand-offs running at once; more are refused

  bool operator==(const HandoffConfig&) const = default;
};

}  // namespace kavrel_tui
