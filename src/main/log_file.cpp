#include "main/log_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/append_file.hpp"
#include "platform/calendar.hpp"
#include "platform/environment.hpp"

namespace kavrel_tui {
namespace {

using quorvane_common::AppendFile;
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
  const std::optional<std::tm> calendar = quorvane_common::utc_calendar_time(t);
  if (!calendar) return "<unknown time>";
  const std::tm& tm = *calendar;
  const auto fraction = (micros - seconds).count();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

class LogFile {
 public:
  LogFile(AppendFile file, bool plain) : file_(std::move(file)), plain_(plain) {}

  void write(Level level, std::string_view message) {
    const std::string line = format_log_line(std::chrono::system_clock::now(), level, message, plain_);
    std::lock_guard lock(mutex_);
    if (auto written = file_.write_all(line); !written)
      std::fprintf(stderr, "kavrel: failed to write the log file: %s\n", written.error().c_str());
  }

 private:
  AppendFile file_;
  bool plain_;
  std::mutex mutex_;
};

}  // namespace

bool no_color() {
  const auto value = quorvane_common::environment_variable("NO_COLOR");
  return value && !value->empty();
}

std::string format_log_line(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                            bool plain) {
  const std::string time = utc_time_text(when);
  if (plain) return fmt::format("{} {} {}\n", time, level_word(level), message);
  return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m {}\n", time, level_colour(level), level_word(level), message);
}

void setup_logging(const char* path) {
  // The log sits in a shared directory: never through a symbolic link, private
  // to the user when created, and only a regular file.
  auto opened = AppendFile::open(path, AppendFile::Rule::RegularOnly);
  if (!opened) {
    quorvane_common::log::install(nullptr, Level::Off);
    return;
  }
  auto file = std::make_shared<LogFile>(std::move(opened).value(), no_color());
  quorvane_common::log::install(
      [file](Level level, std::string_view, std::string_view message) { file->write(level, message); }, Level::Info);
}

}  // namespace kavrel_tui
