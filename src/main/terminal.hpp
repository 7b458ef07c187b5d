#pragma once
// The console: standard output made ready for the table, raw mode on the console
// input, where every key, Ctrl+C included, arrives as input, and changes of the
// window's size. The system's side of each is in terminal_posix.cpp and
// terminal_windows.cpp.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "display/terminal_size.hpp"
#include "result.hpp"

namespace kavrel_tui {

// Whether standard output is a terminal.
bool output_is_terminal();
// The size of the terminal standard output goes to; none when it is not one.
std::optional<TerminalSize> output_size();

// Why the console standard output goes to cannot show the table, when it
// cannot: one that does not interpret escape sequences. None for a terminal that
// does, and for output that is no console.
std::optional<std::string> output_unfit();

// Standard output as the table needs it for the whole run: bytes written as
// they are, UTF-8, escape sequences interpreted, and a write to a closed peer an
// error rather than the end of the program. What it changed is restored when it goes.
class ConsoleOutput {
 public:
  ConsoleOutput();
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  struct Saved;  // the console's state before

 private:
  std::unique_ptr<Saved> saved_;
};

class RawTerminal {
 public:
  // Opens the console input itself (whatever standard input is) and switches it
  // to raw mode: no line input, no echo, Ctrl+C a key. The error text is the system's.
  static quorvane_common::Result<RawTerminal, std::string> enable();

  RawTerminal(RawTerminal&& other) noexcept;
  RawTerminal& operator=(RawTerminal&&) = delete;
  ~RawTerminal();

  // The console input, for reading keys: a file descriptor, or a console handle
  // on Windows, as an integer.
  std::intptr_t input() const;

  // Restores line input, echo and Ctrl+C as a signal; safe to call twice.
  void restore();

  struct Mode;  // the console input and its mode before

 private:
  explicit RawTerminal(std::unique_ptr<Mode> mode);

  std::unique_ptr<Mode> mode_;
};

// Tells when the window standard output is shown in changes its size.
class ResizeWatch {
 public:
  using Changes = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  explicit ResizeWatch(const boost::asio::any_io_executor& executor);
  ~ResizeWatch();
  ResizeWatch(const ResizeWatch&) = delete;
  ResizeWatch& operator=(const ResizeWatch&) = delete;

  // Completes at the next change; changes while nobody waits count as one.
  template <class Token>
  auto async_wait(Token&& token) {
    return changes_->async_receive(std::forward<Token>(token));
  }
  void cancel() { changes_->cancel(); }
  // Looks at the window's size now, and tells of it as a change when it is not
  // what was last told; for systems whose events miss some changes.
  void check();

  struct Source;  // what the system tells changes by

 private:
  std::shared_ptr<Changes> changes_;
  std::shared_ptr<Source> source_;
};

}  // namespace kavrel_tui
