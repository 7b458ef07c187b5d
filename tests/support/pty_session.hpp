#pragma once
// Runs a program on a pseudo-terminal and reads its screen back through a VT
// emulator (libvterm), as a user would see it: rows of text and cell colours.
#include <termios.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace kavrel_test {

struct PtyOptions {
  int rows = 60;
  int columns = 120;
  std::vector<std::pair<std::string, std::string>> set_env;  // added to the environment
  std::string working_dir;
  bool keep_output = false;  // every byte the program writes, for output()
};

// The look of one screen cell.
struct CellStyle {
  std::optional<int> foreground;  // palette index; empty for the default colour
  bool bold = false;
};

class PtySession {
 public:
  explicit PtySession(const std::vector<std::string>& argv, const PtyOptions& options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Sends bytes as if typed on the keyboard.
  void type(std::string_view bytes);
  // Changes the window's size as a user dragging it would: the program gets SIGWINCH.
  void resize(int rows, int columns);

  // Feeds the program's output to the emulator until `text` shows on the screen.
  bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout);
  // Feeds output for a while, for checks that something does not happen.
  void settle(std::chrono::milliseconds duration);

  // The screen as text, one string per row, trailing spaces removed.
  std::vector<std::string> screen_rows();
  std::string screen_text();
  // Every cell's text, colours and attributes (see vt_screen.hpp).
  std::vector<std::string> screen_cells();
  // The bytes the program has written so far.
  std::size_t bytes_read() const { return bytes_read_; }
  CellStyle style_at(int row, int column);
  // Every byte written so far, with PtyOptions::keep_output: sequences the
  // emulator does not show (a clipboard's) are found here.
  const std::string& output() {
    pump(std::chrono::milliseconds(0));
    return output_;
  }

  // The exit status once the program ends within the timeout (128 + the signal
  // number when a signal ended it); empty while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  // Sends the program a signal, as another process would.
  void send_signal(int signal);

  // The terminal's modes as the program left them. The session keeps its own
  // handle on the terminal so they outlive the program.
  termios modes() const;
  const termios& initial_modes() const { return initial_modes_; }

 private:
  void pump(std::chrono::milliseconds timeout);
  void reap(int options);

  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  std::optional<int> exit_status_;
  termios initial_modes_{};
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int columns_;
  std::size_t bytes_read_ = 0;
  bool keep_output_;
  std::string output_;
};

// True when the two mode sets agree in every flag and control character.
bool same_modes(const termios& a, const termios& b);

}  // namespace kavrel_test
