#pragma once
// Commands started and left to run: the event thread never waits on one. Each
// is ended once it has run for the timeout, and every one still running is
// ended by stop().
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "notify/process.hpp"
#include "result.hpp"

namespace kavrel_tui::notify {

class CommandRunner {
 public:
  // `timed_out` is called on the executor for each command ended by the timeout.
  CommandRunner(const boost::asio::any_io_executor& executor, std::chrono::milliseconds timeout,
                std::function<void()> timed_out);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // The error text is the system's.
  quorvane_common::Result<quorvane_common::Ok, std::string> start(const CommandLine& command);
  std::size_t running() const { return running_.size(); }
  // Every command is killed before any is collected, so they all go at once.
  void stop();

 private:
  struct Running {
    std::unique_ptr<Process> process;
    std::unique_ptr<boost::asio::steady_timer> deadline;
  };

  void timed_out(std::uint64_t id);

  boost::asio::any_io_executor executor_;
  std::chrono::milliseconds timeout_;
  std::function<void()> on_timeout_;
  // By a number of their own, which handlers hold: an entry that has gone is
  // not found, whatever was still queued for it.
  std::map<std::uint64_t, Running> running_;
  std::uint64_t next_id_ = 0;
};

}  // namespace kavrel_tui::notify
