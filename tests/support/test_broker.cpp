#include "test_broker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "run_process.hpp"

namespace kavrel_test {

std::string test_amqp_url() {
  const char* url = std::getenv("KAVREL_TEST_AMQP_URL");
  return url && *url ? url : "amqp://guest:guest@127.0.0.1:5672/%2f";
}

std::uint16_t test_amqp_port() {
  const std::string url = test_amqp_url();
  const auto host_start = url.find('@') == std::string::npos ? url.find("://") + 3 : url.find('@') + 1;
  const auto colon = url.find(':', host_start);
  if (colon == std::string::npos) return 5672;
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

std::string amqp_url_with_port(std::uint16_t port) {
  const std::string url = test_amqp_url();
  const auto host_start = url.find('@') == std::string::npos ? url.find("://") + 3 : url.find('@') + 1;
  const auto authority_end = url.find('/', host_start);
  const std::string rest = authority_end == std::string::npos ? "" : url.substr(authority_end);
  return url.substr(0, host_start) + "127.0.0.1:" + std::to_string(port) + rest;
}

std::string broker_ctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(KAVREL_SOURCE_DIR) + "/scripts/broker", "ctl", "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  const ProcessResult result = run_process(argv, options);
  EXPECT_EQ(result.exit_status, 0) << "rabbitmqctl failed: " << result.err << result.out;
  return result.out;
}

void close_broker_connection(std::uint16_t peer_port, const std::string& reason) {
  // rabbitmqctl closes a connection by its process id.
  for (const auto& row : broker_list({"list_connections", "pid", "peer_port"})) {
    if (row.size() == 2 && row[1] == std::to_string(peer_port)) {
      broker_ctl({"close_connection", row[0], reason});
      return;
    }
  }
  ADD_FAILURE() << "the broker has no connection from port " << peer_port;
}

std::vector<std::vector<std::string>> broker_list(const std::vector<std::string>& args) {
  std::vector<std::string> listing = args;
  listing.push_back("--no-table-headers");
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(broker_ctl(listing));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    rows.push_back(std::move(cells));
  }
  return rows;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string unique_name(std::string_view prefix) {
  static std::atomic<int> counter{0};
  return std::string(prefix) + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace kavrel_test
