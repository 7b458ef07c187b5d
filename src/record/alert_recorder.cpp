#include "record/alert_recorder.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "log/log.hpp"
#include "record/record_line.hpp"

namespace kavrel_tui {
namespace {

namespace alerts = quorvane_common::alerts;
using quorvane_common::ErrorChain;
using quorvane_common::Result;
using quorvane_common::unexpected;

constexpr std::string_view target = "kavrel_tui::record";
// How long a received alert may wait in memory before the writer takes it.
constexpr auto write_interval = std::chrono::milliseconds(100);

std::string system_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

Result<int, std::string> open_file(const std::string& path) {
  // Owner-only: the record is the user's own trading day.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return unexpected(system_error_text(errno));
  return fd;
}

}  // namespace

Result<std::string, std::string> record_path(const std::string& pattern, AlertRecorder::TimePoint at) {
  if (pattern.find('%') == std::string::npos) return pattern;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::string path(pattern.size() + 256, '\0');
  const std::size_t length = std::strftime(path.data(), path.size(), pattern.c_str(), &local);
  if (length == 0) return unexpected(fmt::format("the date conversions of \"{}\" give no file name", pattern));
  path.resize(length);
  return path;
}

Result<std::unique_ptr<AlertRecorder>, ErrorChain> AlertRecorder::open(std::string path, TimePoint now) {
  auto first = record_path(path, now);
  if (!first) return unexpected(ErrorChain(fmt::format("Failed to open record file: {}", path), {first.error()}));
  auto fd = open_file(*first);
  if (!fd) return unexpected(ErrorChain(fmt::format("Failed to open record file: {}", *first), {fd.error()}));
  return std::unique_ptr<AlertRecorder>(new AlertRecorder(std::move(path), std::move(first).value(), *fd));
}

AlertRecorder::AlertRecorder(std::string path_pattern, std::string path, int fd)
    : path_pattern_(std::move(path_pattern)),
      dated_(path_pattern_.find('%') != std::string::npos),
      path_(std::move(path)),
      fd_(fd) {
  quorvane_common::log::info(target, "Recording alerts to {}", path_);
  writer_ = std::thread([this] {
    // The screen comes first: on a busy machine the encoding waits for the event thread.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    write_lines();
  });
}

AlertRecorder::~AlertRecorder() {
  close();
  if (fd_ >= 0) ::close(fd_);
}

void AlertRecorder::record(const alerts::AlertRow& row, TimePoint received) { queue({row, received}); }

void AlertRecorder::record(const alerts::NewsContext& news, TimePoint received) { queue({news, received}); }

void AlertRecorder::queue(Line line) {
  // The writer is not woken: it takes the queue every write_interval, since a
  // wake-up per alert would cost the event thread a system call.
  std::lock_guard lock(mutex_);
  if (closing_ || failed_) return;
  queued_.push_back(std::move(line));
}

void AlertRecorder::close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void AlertRecorder::write_lines() {
  std::vector<Line> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, write_interval, [this] { return closing_; });
      if (queued_.empty()) {
        if (closing_) return;  // everything is written
        continue;
      }
      batch.swap(queued_);
    }
    if (!write_batch(batch)) {
      std::lock_guard lock(mutex_);
      failed_ = true;
      queued_.clear();
      return;
    }
    batch.clear();
  }
}

// One write per file the batch goes to, almost always one.
bool AlertRecorder::write_batch(const std::vector<Line>& batch) {
  std::string bytes;
  for (const Line& line : batch) {
    if (dated_) {
      auto path = record_path(path_pattern_, line.received);
      if (!path) {
        quorvane_common::log::error(target, "Recording stopped: {}", path.error());
        return false;
      }
      if (*path != path_ && !(write_all(bytes) && switch_to(std::move(path).value()))) return false;
    }
    std::visit([&](const auto& message) { append_record_line(bytes, message, line.received); }, line.message);
  }
  return write_all(bytes);
}

bool AlertRecorder::switch_to(std::string path) {
  auto fd = open_file(path);
  if (!fd) {
    quorvane_common::log::error(target, "Recording stopped: cannot open {}: {}", path, fd.error());
    return false;
  }
  ::close(fd_);
  fd_ = *fd;
  path_ = std::move(path);
  quorvane_common::log::info(target, "Recording alerts to {}", path_);
  return true;
}

bool AlertRecorder::write_all(std::string& bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      quorvane_common::log::error(target, "Recording stopped: cannot write {}: {}", path_, system_error_text(error));
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  bytes.clear();
  return true;
}

}  // namespace kavrel_tui
