#pragma once
// The console: raw mode, where every key, Ctrl+C included, arrives as input, and
// what the program asks of standard output. Kept to this one small file so
// another platform replaces one file.
#include <termios.h>

#include <optional>
#include <string>

#include "display/terminal_size.hpp"
#include "error_chain.hpp"
#include "result.hpp"

namespace kavrel_tui {

// Whether standard output is a terminal.
bool output_is_terminal();
// The size of the terminal standard output goes to; none when it is not one.
std::optional<TerminalSize> output_size();

class RawTerminal {
 public:
  // Opens the controlling terminal itself (whatever standard input is) and
  // switches it to raw mode. The error text is the system's.
  static quorvane_common::Result<RawTerminal, std::string> enable();

  RawTerminal(RawTerminal&& other) noexcept;
  RawTerminal& operator=(RawTerminal&&) = delete;
  ~RawTerminal();

  // The terminal's file descriptor, for reading keys.
  int fd() const { return fd_; }

  // Restores line input, echo and Ctrl+C as a signal; safe to call twice.
  void restore();

 private:
  RawTerminal(int fd, const termios& saved) : fd_(fd), saved_(saved) {}

  int fd_ = -1;
  termios saved_{};
  bool restored_ = false;
};

}  // namespace kavrel_tui
