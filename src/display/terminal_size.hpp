#pragma once
// A terminal's size in character cells: what the table fits itself to, and what
// the console reports.
#include <cstddef>

namespace kavrel_tui {

struct TerminalSize {
  std::size_t rows = 0;
  std::size_t columns = 0;
};

}  // namespace kavrel_tui
