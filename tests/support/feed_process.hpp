#pragma once
// kavrel-feed run as a child process on an ephemeral loopback port, its log in a
// file of its own; stopped with SIGTERM when the object goes away.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kavrel_test {

class FeedProcess {
 public:
  // Starts the feed with these options plus --port 0 and --log; waits for its
  // "listening on" (or "publishing to") line; the test fails when it does not come.
  explicit FeedProcess(std::vector<std::string> options);
  ~FeedProcess();
  FeedProcess(const FeedProcess&) = delete;
  FeedProcess& operator=(const FeedProcess&) = delete;

  int pid() const { return pid_; }
  // "127.0.0.1:PORT", or with --amqp the exchange
  const std::string& address() const { return address_; }
  // The PORT of address(), for a server it serves on.
  std::uint16_t port() const;
  // "ws://127.0.0.1:PORT/api/ws/alerts" ("wss" when asked for)
  std::string url(bool secure = false) const;
  std::string log() const;
  // Waits until the log holds a line containing the text.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  int count_in_log(const std::string& text) const;

 private:
  int pid_ = -1;
  std::filesystem::path log_file_;
  std::string address_;
};

}  // namespace kavrel_test
