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
// The cursor's position (and attributes) kept and put back.
inline constexpr std::string_view save = "\x1b" "7";
inline constexpr std::string_view restore = "\x1b" "8";
// The terminal shows what comes between these two at once (it ignores them if
// it does not know them).
inline constexpr std::string_view begin_update = "\x1b[?2026h";
inline constexpr std::string_view end_update = "\x1b[?2026l";

}  // namespace kavrel_tui::cursor
