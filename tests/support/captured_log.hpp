#pragma once
// Collects the process's log events for the life of the object, so a test can
// look for exact lines. Install it only while no other thread logs.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/log.hpp"

namespace kavrel_test {

struct LogLine {
  quorvane_common::log::Level level;
  std::string target;
  std::string message;
};

class CapturedLog {
 public:
  explicit CapturedLog(quorvane_common::log::Level max_level = quorvane_common::log::Level::Debug);
  ~CapturedLog();  // turns logging off again

  std::vector<LogLine> lines() const;
  // The messages of every line at this level, in order.
  std::vector<std::string> messages(quorvane_common::log::Level level) const;
  // Waits until a line with this level and exact message exists.
  bool wait_for(quorvane_common::log::Level level, const std::string& message,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Waits until `count` lines with this level and exact message exist.
  bool wait_for_count(quorvane_common::log::Level level, const std::string& message, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool contains(quorvane_common::log::Level level, const std::string& message) const;
  // Lines whose message contains the text, at any level.
  int count_containing(const std::string& text) const;

 private:
  struct Store;
  std::shared_ptr<Store> store_;
};

}  // namespace kavrel_test
