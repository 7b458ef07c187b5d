#pragma once
// The cursor movements and erasures the table is redrawn in place with.
#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel_tui::cursor {

// To the start of the line, which is then erased: every line of a frame begins so.
inline constexpr std::string_view line_start = "\r\x1b[K";
inline constexpr std::string_view erase_line = "\x1b[K";
// Home, then the whole screen erased.
inline constexpr std::string_view clear_screen = "\x1b[H\x1b[2J";

inline std::string up(std::size_t lines) { return fmt::format("\x1b[{}A", lines); }

}  // namespace kavrel_tui::cursor
