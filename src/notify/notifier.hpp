#pragma once
// Runs the [notify] command for the alerts that matter. The event thread never
// waits on a command: it is started and left to run, at most max_running at
// once and max_per_minute a minute, ended after timeout_ms; alerts beyond the
// limits are counted and told in one log line a minute, and a command that
// cannot start is logged at most once a minute.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "alerts/alert_row.hpp"
#include "log/log.hpp"
#include "notify/command_runner.hpp"
#include "notify/notify_config.hpp"
#include "notify/process.hpp"

namespace kavrel_tui {

class Notifier {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Used on the event thread only, whose executor this is.
  Notifier(const boost::asio::any_io_executor& executor, NotifyConfig config);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // An alert that passed the filters, received at `received`.
  void alert(const quorvane_common::alerts::AlertRow& row, TimePoint received);

  // Ends every running command and logs what is still to be told; later alerts
  // run nothing.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;

  // A problem that may repeat with every alert: logged at once, then at most
  // once a minute with how often it came meanwhile.
  struct Repeated {
    quorvane_common::log::Level level;
    std::size_t unreported = 0;
    std::optional<Clock::time_point> last_logged;
    std::string text;  // the latest occurrence's
  };

  void start(notify::CommandLine command);
  void note(Repeated& repeated, std::string text, Clock::time_point now);
  void schedule_report();
  void report(bool final);

  boost::asio::any_io_executor executor_;
  NotifyConfig config_;
  notify::CommandRunner commands_;
  std::size_t starting_ = 0;  // accepted, to be started once the alert's own work is done
  std::deque<Clock::time_point> recent_starts_;  // within the last minute
  std::size_t skipped_for_rate_ = 0;
  std::size_t skipped_for_running_ = 0;
  Repeated cannot_start_{quorvane_common::log::Level::Error};
  Repeated timed_out_{quorvane_common::log::Level::Warn};
  boost::asio::steady_timer report_timer_;
  bool report_scheduled_ = false;
  bool stopped_ = false;
};

}  // namespace kavrel_tui
