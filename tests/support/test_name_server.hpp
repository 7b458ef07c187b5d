#pragma once
// A name server for a program's lookups: one that takes every query and never
// answers, as a dead resolver or a captive network does, or one that refuses
// them. The program runs in a mount namespace of its own in which
// /etc/resolv.conf names this server; the machine's own settings are never touched.
#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace kavrel_test {

class TestNameServer {
 public:
  enum class Answer {
    Never,    // takes the queries and never answers: a lookup hangs
    Refused,  // nothing listens: a lookup fails at once
  };

  explicit TestNameServer(Answer answer);
  ~TestNameServer();
  TestNameServer(const TestNameServer&) = delete;
  TestNameServer& operator=(const TestNameServer&) = delete;

  // Whether programs can be run with a resolv.conf of their own here (it takes
  // root, as in CI), and why not.
  static bool available(std::string& why_not);

  // `argv` run with this server as the system's only name server.
  std::vector<std::string> command(const std::vector<std::string>& argv) const;

  // Waits until a query has reached the server (one that never answers).
  bool query_arrived(std::chrono::milliseconds timeout) const;

  // A host name that only this server could answer for.
  static constexpr const char* host = "feed.stuck-resolver.test";

 private:
  TempDir dir_;
  std::string resolv_conf_;
  int socket_ = -1;
};

}  // namespace kavrel_test
