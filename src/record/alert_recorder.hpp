#pragma once
// The record of the day: every alert and news context received, appended as one
// server message JSON line each, with the moment kavrel received it, to a file
// that kavrel-feed --replay plays. A writer thread of its own does the disk work,
// so the screen never waits on it.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "alerts/alert_row.hpp"
#include "alerts/news_context.hpp"
#include "error_chain.hpp"
#include "platform/append_file.hpp"
#include "result.hpp"

namespace kavrel_tui {

class AlertRecorder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Opens the file for the present moment (created 0600 when new, appended to
  // otherwise). `path` may hold strftime conversions of the local time, such as
  // %Y-%m-%d: a record received when they give another name goes to that file.
  static quorvane_common::Result<std::unique_ptr<AlertRecorder>, quorvane_common::ErrorChain> open(
      std::string path, TimePoint now = std::chrono::system_clock::now());

  ~AlertRecorder();
  AlertRecorder(const AlertRecorder&) = delete;
  AlertRecorder& operator=(const AlertRecorder&) = delete;

  // Queues a copy, written within a tenth of a second; never waits on the disk. After a write failure, which is
  // logged once, recording has stopped and records are dropped.
  void record(const quorvane_common::alerts::AlertRow& row, TimePoint received);
  void record(const quorvane_common::alerts::NewsContext& news, TimePoint received);

  // Writes everything queued, then stops the writer; later records are dropped.
  void close();

 private:
  // A copy, encoded by the writer: a copy costs the event thread a twentieth of an encoding.
  struct Line {
    std::variant<quorvane_common::alerts::AlertRow, quorvane_common::alerts::NewsContext> message;
    TimePoint received;
  };

  AlertRecorder(std::string path_pattern, std::string path, quorvane_common::AppendFile file);
  void queue(Line line);
  void write_lines();
  bool write_batch(const std::vector<Line>& batch);
  bool switch_to(std::string path);
  bool write_all(std::string& bytes);  // empties `bytes` once written

  const std::string path_pattern_;
  const bool dated_;  // the pattern names a new file as the date changes
  std::string path_;  // of the open file
  quorvane_common::AppendFile file_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Line> queued_;  // under mutex_
  bool closing_ = false;      // under mutex_
  bool failed_ = false;       // under mutex_
  std::thread writer_;
};

// The file name for the moment: the pattern with its strftime conversions of
// the local time filled in. An error when they give an empty name.
quorvane_common::Result<std::string, std::string> record_path(const std::string& pattern, AlertRecorder::TimePoint at);

}  // namespace kavrel_tui
