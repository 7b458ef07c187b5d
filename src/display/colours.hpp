#pragma once
// The escape sequences the themes are made of (see theme.hpp). Every styled span
// ends with `reset`.
#include <string_view>

namespace kavrel_tui::colour {

inline constexpr std::string_view green = "\x1b[92m";
inline constexpr std::string_view yellow = "\x1b[93m";
inline constexpr std::string_view dim = "\x1b[2m";
inline constexpr std::string_view red = "\x1b[91m";
inline constexpr std::string_view blue = "\x1b[94m";
inline constexpr std::string_view magenta = "\x1b[95m";
inline constexpr std::string_view cyan = "\x1b[36m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view reset = "\x1b[0m";
// Foreground and background swapped: the mark of a watched symbol, which keeps
// the cell's width and its tier colour.
inline constexpr std::string_view reverse = "\x1b[7m";

// Beyond the table's own colours, for the themes that replace them.
inline constexpr std::string_view bright_cyan = "\x1b[96m";
inline constexpr std::string_view orange = "\x1b[38;5;208m";
inline constexpr std::string_view dark_green = "\x1b[32m";
inline constexpr std::string_view dark_red = "\x1b[31m";
inline constexpr std::string_view dark_orange = "\x1b[38;5;130m";
inline constexpr std::string_view dark_blue = "\x1b[34m";
inline constexpr std::string_view dark_magenta = "\x1b[35m";
inline constexpr std::string_view teal = "\x1b[38;5;30m";

}  // namespace kavrel_tui::colour
