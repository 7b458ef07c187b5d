#include "feed_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kavrel_test {
namespace {

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Spawns with standard output on the write end of a pipe.
int spawn(const std::string& program, const std::vector<std::string>& arguments, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  auto argv = argv_of(program, arguments);
  pid_t pid = -1;
  const int failure = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failure == 0 ? pid : -1;
}

// Reads up to a newline or the time limit.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

}  // namespace

FeedProcess::FeedProcess(std::vector<std::string> options) {
  static int counter = 0;
  log_file_ = std::filesystem::temp_directory_path() /
              ("kavrel-feed-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log");
  std::filesystem::remove(log_file_);
  options.insert(options.end(), {"--port", "0", "--log", log_file_.string()});

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = spawn(KAVREL_FEED_BINARY, options, out[1]);
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start " << KAVREL_FEED_BINARY;
    return;
  }
  const auto line = read_line(out[0], std::chrono::seconds(10));
  ::close(out[0]);
  // Where it serves ("listening on ADDRESS") or, with --amqp, publishes ("publishing to EXCHANGE").
  for (const std::string prefix : {"listening on ", "publishing to "}) {
    if (line.starts_with(prefix)) {
      address_ = line.substr(prefix.size());
      return;
    }
  }
  ADD_FAILURE() << "kavrel-feed did not report its address; first line: \"" << line << "\"; log: " << log();
}

FeedProcess::~FeedProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::filesystem::remove(log_file_);
}

std::uint16_t FeedProcess::port() const {
  return static_cast<std::uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)));
}

std::string FeedProcess::url(bool secure) const {
  return (secure ? "wss://" : "ws://") + address_ + "/api/ws/alerts";
}

std::string FeedProcess::log() const {
  std::ifstream file(log_file_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool FeedProcess::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int FeedProcess::count_in_log(const std::string& text) const {
  const auto all = log();
  int count = 0;
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
  return count;
}

}  // namespace kavrel_test
