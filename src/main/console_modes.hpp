#pragma once
// The Windows console's mode flags that kavrel asks for and gives back, as plain
// values: Wine accepts every flag, so these functions are what a test can hold
// to on either system. The flag values are Windows' own (wincon.h);
// terminal_windows.cpp checks them against it.
#include <array>
#include <cstdint>

namespace kavrel_tui::console_mode {

// Input modes.
inline constexpr std::uint32_t processed_input = 0x0001;
inline constexpr std::uint32_t line_input = 0x0002;
inline constexpr std::uint32_t echo_input = 0x0004;
inline constexpr std::uint32_t window_input = 0x0008;
inline constexpr std::uint32_t insert_mode = 0x0020;
inline constexpr std::uint32_t quick_edit_mode = 0x0040;
// Without it, a mode set leaves insert and Quick Edit as they are.
inline constexpr std::uint32_t extended_flags = 0x0080;

// Output modes.
inline constexpr std::uint32_t processed_output = 0x0001;
inline constexpr std::uint32_t virtual_terminal_processing = 0x0004;
inline constexpr std::uint32_t disable_newline_auto_return = 0x0008;

// Raw mode: no line input, no echo, Ctrl+C a key, size changes reported, and no
// Quick Edit, whose mouse selection would hold up every write to the console,
// and with it the program's one event thread, until it ends.
std::uint32_t raw_input(std::uint32_t saved);
// What leaving raw mode sets: the saved mode, Quick Edit and insert as they were.
std::uint32_t restored_input(std::uint32_t saved);

// Standard output for the table, best first: escape sequences interpreted, and
// no line break of its own after the last column, so that a table as wide as the
// window does not drift down a line at each redraw; else escape sequences alone,
// on consoles that refuse the second flag.
std::array<std::uint32_t, 2> table_output(std::uint32_t saved);
// Whether an output mode the console took interprets escape sequences.
bool interprets_escapes(std::uint32_t mode);

}  // namespace kavrel_tui::console_mode
