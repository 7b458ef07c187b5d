#pragma once
// The table's settings, the [display] table of the configuration file, as plain
// values: the display knows nothing of where they come from.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kavrel_tui {

enum class DisplayMode { Compact, Standard };

// The most alerts the table may show (display.display_lines, option --lines).
// Their rows, twice as many in standard mode, are reserved below the legend and
// redrawn in place, so the block must fit on one screen: no terminal is this
// tall, and the bound keeps the block's height and each frame's size in reach.
inline constexpr std::size_t max_display_lines = 1000;

struct DisplayConfig {
  std::size_t max_alerts = 1000;
  std::string min_tier = "C";
  bool audio_alerts = true;
  std::uint64_t update_interval_ms = 500;
  std::size_t display_lines = 3;
  DisplayMode display_mode = DisplayMode::Standard;
  bool always_on_top = false;
  // Opt-in additions: the source's state in the footer, and a table whose height
  // follows the terminal's instead of display_lines.
  bool show_connection = false;
  bool fit_terminal = false;
};

}  // namespace kavrel_tui
