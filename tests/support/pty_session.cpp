#include "pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "vt_screen.hpp"

namespace kavrel_test {
namespace {

using Clock = std::chrono::steady_clock;

// The emulator's answers to the program's queries go back to the program.
void write_to_terminal(const char* bytes, size_t length, void* user) {
  const int fd = *static_cast<int*>(user);
  // A write may take only part of the bytes, so the rest is offered again until all are gone or
  // the write fails.
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& argv, const PtyOptions& options)
    : rows_(options.rows), columns_(options.columns), keep_output_(options.keep_output) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  // openpty and fork rather than forkpty: the session keeps the terminal's own
  // end open, so its modes can still be read after the program has gone.
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  tcgetattr(slave_, &initial_modes_);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  child_ = fork();
  if (child_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (child_ == 0) {
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    if (slave_ > 2) close(slave_);
    close(master_);
    for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }

  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, write_to_terminal, &master_);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
  // Once a status is recorded the process has been reaped and its id may belong to another, so it
  // must not be signalled. Otherwise reap(0) blocks until the killed child is collected, leaving
  // no zombie.
  if (child_ > 0 && !exit_status_) {
    kill(child_, SIGKILL);
    reap(0);
  }
  vterm_free(vterm_);
  close(master_);
  close(slave_);
}

void PtySession::type(std::string_view bytes) { write_to_terminal(bytes.data(), bytes.size(), &master_); }

void PtySession::resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel sends SIGWINCH on this call; the emulator already has the new size, so the redraw
  // lands on a screen that fits.
  ioctl(master_, TIOCSWINSZ, &size);
}

void PtySession::pump(std::chrono::milliseconds timeout) {
  pollfd input{master_, POLLIN, 0};
  // A negative timeout would make poll wait for ever.
  if (poll(&input, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0))) <= 0) return;
  char buffer[8192];
  const ssize_t size = read(master_, buffer, sizeof buffer);
  if (size <= 0) return;
  vterm_input_write(vterm_, buffer, static_cast<size_t>(size));
  bytes_read_ += static_cast<std::size_t>(size);
  if (keep_output_) output_.append(buffer, static_cast<std::size_t>(size));
}

void PtySession::settle(std::chrono::milliseconds duration) {
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) pump(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
}

bool PtySession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // The screen is checked before the clock, so text already showing is found even with a timeout
    // of zero.
    if (screen_text().find(text) != std::string::npos) return true;
    if (Clock::now() >= end) return false;
    pump(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> PtySession::screen_rows() {
  pump(std::chrono::milliseconds(0));
  return kavrel_test::screen_rows(screen_, rows_, columns_);
}

std::vector<std::string> PtySession::screen_cells() {
  pump(std::chrono::milliseconds(0));
  return describe_cells(screen_, rows_, columns_);
}

std::string PtySession::screen_text() {
  std::string text;
  for (const auto& row : screen_rows()) text += row + "\n";
  return text;
}

CellStyle PtySession::style_at(int row, int column) {
  VTermScreenCell cell{};
  // Reads the screen as last fed, without pumping first.
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  CellStyle style;
  style.bold = cell.attrs.bold != 0;
  if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) style.foreground = cell.fg.indexed.idx;
  return style;
}

void PtySession::reap(int options) {
  int status = 0;
  // With WNOHANG, waitpid() returns 0 while the child runs, and the status stays empty.
  if (waitpid(child_, &status, options) != child_) return;
  // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!exit_status_) {
    reap(WNOHANG);
    if (exit_status_ || Clock::now() >= end) break;
    // Output is drained during the wait, since a program blocked on a full terminal could not
    // exit.
    pump(std::chrono::milliseconds(10));
  }
  // What the program wrote last is still waiting in the terminal.
  if (exit_status_) settle(std::chrono::milliseconds(50));
  return exit_status_;
}

void PtySession::send_signal(int signal) {
  if (child_ > 0 && !exit_status_) ::kill(child_, signal);
}

bool PtySession::running() {
  if (!exit_status_) reap(WNOHANG);
  return !exit_status_;
}

termios PtySession::modes() const {
  termios modes{};
  tcgetattr(slave_, &modes);
  return modes;
}

bool same_modes(const termios& a, const termios& b) {
  // Line speeds are not compared.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace kavrel_test
