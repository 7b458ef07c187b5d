#pragma once
// The table's settings, as plain values: what the display reads of the [display]
// table of the configuration file, and nothing else. It knows nothing of where
// they come from.
#include <cstddef>

namespace kavrel_tui {

enum class DisplayMode { Compact, Standard };
// How a frame reaches the terminal: written whole, or only where it differs
// from the one the terminal shows.
enum class Redraw { Full, Changes };

// The table's look (display.theme): its own colours, blue and orange for
// colour-blind eyes, dark colours for a white background, no colour, or "auto":
// no colour when NO_COLOR is set.
enum class ThemeName { Default, Colourblind, Light, Mono, Auto };

// The most alerts the table may show (display.display_lines, option --lines).
// Their rows, twice as many in standard mode, are reserved below the legend and
// redrawn in place, so the block must fit on one screen: no terminal is this
// tall, and the bound keeps the block's height and each frame's size in reach.
inline constexpr std::size_t max_display_lines = 1000;

struct DisplayConfig {
  std::size_t max_alerts = 1000;
  bool audio_alerts = true;
  std::size_t display_lines = 3;
  DisplayMode display_mode = DisplayMode::Standard;
  // Opt-in additions: the source's state in the footer, and a table whose height
  // follows the terminal's instead of display_lines.
  bool show_connection = false;
  bool fit_terminal = false;
  // Opt-in: the keys of display.interactive, and the views they open.
  bool interactive = false;
  // Opt-in looks: the theme, and a box drawn with +, - and | for fonts without
  // box-drawing characters.
  ThemeName theme = ThemeName::Default;
  bool ascii = false;
  Redraw redraw = Redraw::Full;
  // Each frame between the begin and end of a synchronized update.
  bool synchronized_output = false;
};

}  // namespace kavrel_tui
