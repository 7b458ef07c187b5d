#include "record/alert_recorder.hpp"

#include <fmt/format.h>

#include <ctime>

#include "log/log.hpp"
#include "platform/calendar.hpp"
#include "platform/thread_priority.hpp"
#include "record/record_line.hpp"

namespace kavrel_tui {
namespace {

namespace alerts = quorvane_common::alerts;
using quorvane_common::AppendFile;
using quorvane_common::ErrorChain;
using quorvane_common::Result;
using quorvane_common::unexpected;

constexpr std::string_view target = "kavrel_tui::record";
// How long a received alert may wait in memory before the writer takes it.
constexpr auto write_interval = std::chrono::milliseconds(100);

// Owner-only when created: the record is the user's own trading day.
Result<AppendFile, std::string> open_file(const std::string& path) {
  return AppendFile::open(path, AppendFile::Rule::Any);
}

}  // namespace

Result<std::string, std::string> record_path(const std::string& pattern, AlertRecorder::TimePoint at) {
  if (pattern.find('%') == std::string::npos) return pattern;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  const std::tm local = quorvane_common::local_calendar_time(seconds).value_or(std::tm{});
  auto path = quorvane_common::format_calendar_time(pattern, local);
  if (!path) return unexpected(fmt::format("the date conversions of \"{}\" give no file name", pattern));
  return std::move(path).value();
}

Result<std::unique_ptr<AlertRecorder>, ErrorChain> AlertRecorder::open(std::string path, TimePoint now) {
  auto first = record_path(path, now);
  if (!first) return unexpected(ErrorChain(fmt::format("Failed to open record file: {}", path), {first.error()}));
  auto file = open_file(*first);
  if (!file) return unexpected(ErrorChain(fmt::format("Failed to open record file: {}", *first), {file.error()}));
  return std::unique_ptr<AlertRecorder>(new AlertRecorder(std::move(path), std::move(first).value(), std::move(file).value()));
}

AlertRecorder::AlertRecorder(std::string path_pattern, std::string path, AppendFile file)
    : path_pattern_(std::move(path_pattern)),
      dated_(path_pattern_.find('%') != std::string::npos),
      path_(std::move(path)),
      file_(std::move(file)) {
  quorvane_common::log::info(target, "Recording alerts to {}", path_);
  writer_ = std::thread([this] {
    // The screen comes first: on a busy machine the encoding waits for the event thread.
    quorvane_common::lower_this_thread_priority();
    write_lines();
  });
}

AlertRecorder::~AlertRecorder() { close(); }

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
  auto file = open_file(path);
  if (!file) {
    quorvane_common::log::error(target, "Recording stopped: cannot open {}: {}", path, file.error());
    return false;
  }
  file_ = std::move(file).value();
  path_ = std::move(path);
  quorvane_common::log::info(target, "Recording alerts to {}", path_);
  return true;
}

bool AlertRecorder::write_all(std::string& bytes) {
  if (auto written = file_.write_all(bytes); !written) {
    quorvane_common::log::error(target, "Recording stopped: cannot write {}: {}", path_, written.error());
    return false;
  }
  bytes.clear();
  return true;
}

}  // namespace kavrel_tui
