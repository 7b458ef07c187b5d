#pragma once
// Runs a program to completion with its standard output and error captured.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kavrel_test {

struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::pair<std::string, std::string>> set_env;  // added to the environment
  std::vector<std::string> unset_env;
  std::string working_dir;
  // Runs the program in a new session, so it has no controlling terminal.
  bool detach_terminal = true;
  std::chrono::milliseconds timeout{20000};
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace kavrel_test
