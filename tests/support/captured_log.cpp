/*
 * Installs a log sink that appends every event it receives to a shared store, and answers queries
 * about the lines held there. The store's mutex guards the vector between logging threads and the
 * test. The plain queries work on a copy taken by lines(), while the waiting ones sleep on the
 * condition variable that the sink signals after each append.
 */
#include "captured_log.hpp"

#include <algorithm>
#include <condition_variable>

namespace kavrel_test {

namespace log = quorvane_common::log;

struct CapturedLog::Store {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<LogLine> lines;
};

CapturedLog::CapturedLog(log::Level max_level) : store_(std::make_shared<Store>()) {
  // The sink captures the shared pointer rather than this, so the mutex and lines stay alive for
  // as long as the callable does.
  log::install(
      [store = store_](log::Level level, std::string_view target, std::string_view message) {
        {
          std::lock_guard lock(store->mutex);
          store->lines.push_back({level, std::string(target), std::string(message)});
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        store->changed.notify_all();
      },
      max_level);
}

CapturedLog::~CapturedLog() { log::install(nullptr, log::Level::Off); }

std::vector<LogLine> CapturedLog::lines() const {
  std::lock_guard lock(store_->mutex);
  return store_->lines;
}

std::vector<std::string> CapturedLog::messages(log::Level level) const {
  std::vector<std::string> result;
  for (const auto& line : lines())
    if (line.level == level) result.push_back(line.message);
  return result;
}

bool CapturedLog::wait_for(log::Level level, const std::string& message, std::chrono::milliseconds limit) const {
  return wait_for_count(level, message, 1, limit);
}

bool CapturedLog::wait_for_count(log::Level level, const std::string& message, std::size_t count,
                                 std::chrono::milliseconds limit) const {
  std::unique_lock lock(store_->mutex);
  // The condition is tested before sleeping, so lines logged earlier count too and a zero limit
  // makes this a plain check.
  return store_->changed.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::ranges::count_if(store_->lines, [&](const LogLine& line) {
             return line.level == level && line.message == message;
           })) >= count;
  });
}

bool CapturedLog::contains(log::Level level, const std::string& message) const {
  return wait_for(level, message, std::chrono::milliseconds(0));
}

int CapturedLog::count_containing(const std::string& text) const {
  const auto all = lines();
  return static_cast<int>(
      std::ranges::count_if(all, [&](const LogLine& line) { return line.message.find(text) != std::string::npos; }));
}

}  // namespace kavrel_test
