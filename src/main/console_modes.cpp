#include "main/console_modes.hpp"

namespace kavrel_tui::console_mode {

std::uint32_t raw_input(std::uint32_t saved) {
  return (saved & ~(line_input | echo_input | processed_input | quick_edit_mode)) | window_input | extended_flags;
}

std::uint32_t restored_input(std::uint32_t saved) {
  // The saved mode tells Quick Edit and insert as they were; raw mode changed
  // Quick Edit, so they are set again, which only this flag does.
  return saved | extended_flags;
}

std::array<std::uint32_t, 2> table_output(std::uint32_t saved) {
  const std::uint32_t escapes = saved | processed_output | virtual_terminal_processing;
  return {escapes | disable_newline_auto_return, escapes};
}

bool interprets_escapes(std::uint32_t mode) { return (mode & virtual_terminal_processing) != 0; }

}  // namespace kavrel_tui::console_mode
