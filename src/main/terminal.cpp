#include "main/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kavrel_tui {
namespace {

std::string system_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace

bool output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::optional<TerminalSize> output_size() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return std::nullopt;
  return TerminalSize{size.ws_row, size.ws_col};
}

quorvane_common::Result<RawTerminal, std::string> RawTerminal::enable() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return quorvane_common::unexpected(system_error_text(errno));
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    const int error = errno;
    ::close(fd);
    return quorvane_common::unexpected(system_error_text(error));
  }
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
    const int error = errno;
    ::close(fd);
    return quorvane_common::unexpected(system_error_text(error));
  }
  return RawTerminal(fd, saved);
}

RawTerminal::RawTerminal(RawTerminal&& other) noexcept
    : fd_(other.fd_), saved_(other.saved_), restored_(other.restored_) {
  other.fd_ = -1;
}

RawTerminal::~RawTerminal() {
  restore();
  if (fd_ >= 0) ::close(fd_);
}

void RawTerminal::restore() {
  if (fd_ < 0 || restored_) return;
  restored_ = true;
  ::tcsetattr(fd_, TCSADRAIN, &saved_);  // a failure leaves nothing better to do
}

}  // namespace kavrel_tui
