#include "main/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace kavrel_tui {
namespace {

using quorvane_common::log::Level;

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "     ";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
    case Level::Off: break;
  }
  return "";
}

std::string utc_time_text(std::chrono::system_clock::time_point when) {
  const auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(when);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "<unknown time>";
  const auto fraction = (micros - seconds).count();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

bool no_color() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
}

// Opens the shared-directory log the safe way: never through a symbolic link,
// private to the user when created, and only if it is a regular file.
int open_log(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // O_NONBLOCK only kept a FIFO from blocking the open; writes to a file block as usual.
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  return fd;
}

class LogFile {
 public:
  LogFile(int fd, bool plain) : fd_(fd), plain_(plain) {}
  ~LogFile() { ::close(fd_); }

  void write(Level level, std::string_view message) {
    const std::string line = format_log_line(std::chrono::system_clock::now(), level, message, plain_);
    std::lock_guard lock(mutex_);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::fprintf(stderr, "kavrel: failed to write the log file: %s\n", std::strerror(errno));
        return;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  bool plain_;
  std::mutex mutex_;
};

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                            bool plain) {
  const std::string time = utc_time_text(when);
  if (plain) return fmt::format("{} {} {}\n", time, level_word(level), message);
  return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m {}\n", time, level_colour(level), level_word(level), message);
}

void setup_logging(const char* path) {
  const int fd = open_log(path);
  if (fd < 0) {
    quorvane_common::log::install(nullptr, Level::Off);
    return;
  }
  auto file = std::make_shared<LogFile>(fd, no_color());
  quorvane_common::log::install(
      [file](Level level, std::string_view, std::string_view message) { file->write(level, message); }, Level::Info);
}

}  // namespace kavrel_tui
