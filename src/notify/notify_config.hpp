#pragma once
// The [notify] table as plain values: a command run for each alert that passes
// the filters and whose tier is listed, within limits that keep a slow or broken
// command from costing more than its own time.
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

}  // namespace kavrel_tui
