#pragma once
// A command run for an alert, as the system runs it: in a session of its own,
// away from the terminal (its output goes to the null device), with bytes on its
// standard input, watched until it ends without anyone waiting for it, and
// ended on demand together with what it started. process_posix.cpp and
// process_windows.cpp implement it.
#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace kavrel_tui::notify {

struct CommandLine {
  std::vector<std::string> argv;  // the program, looked up on PATH, then its arguments; never a shell
  std::vector<std::pair<std::string, std::string>> environment;  // set over kavrel's own
  std::string input;  // written to standard input, which is then closed
};

class Process {
 public:
  // Starts the command. `ended` is called on the executor once the process has
  // ended, by itself or by end(), unless the Process is destroyed first. The
  // input is written without waiting: a command that does not read it gets what
  // fits in the pipe. The error text is the system's.
  static quorvane_common::Result<std::unique_ptr<Process>, std::string> start(const boost::asio::any_io_executor& executor,
                                                                              const CommandLine& command,
                                                                              std::function<void()> ended);

  // Ends the process if it still runs and collects it; waits on nothing that
  // could hang.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Kills the process and every process of its session's group (on Windows:
  // of its job).
  void end();

  struct Watch;  // the system's handle on the running process

 private:
  explicit Process(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}

  std::shared_ptr<Watch> watch_;
};

}  // namespace kavrel_tui::notify
