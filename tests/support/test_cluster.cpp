/*
 * Controls the test cluster by running scripts/broker as a child process for each request. The
 * functions that need an answer go through checked, which records a test failure when the script
 * fails; deleting a queue skips that check.
 */
#include "test_cluster.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <sstream>

#include "run_process.hpp"

namespace kavrel_test {
namespace {

// The directory is passed on only if the variable is set and not empty. Each run may take up to 90
// seconds.
ProcessResult broker_cluster(std::vector<std::string> args) {
  const char* dir = std::getenv("KAVREL_TEST_CLUSTER_DIR");
  std::vector<std::string> argv = {std::string(KAVREL_SOURCE_DIR) + "/scripts/broker", "cluster"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  if (dir && *dir) options.set_env.emplace_back("KAVREL_BROKER_DIR", dir);
  options.timeout = std::chrono::seconds(90);
  return run_process(argv, options);
}

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; the
// output is returned even after a failure. args must not be empty.
std::string checked(std::vector<std::string> args) {
  const auto result = broker_cluster(args);
  EXPECT_EQ(result.exit_status, 0) << "scripts/broker cluster " << args.front() << " failed: " << result.err
                                   << result.out;
  return result.out;
}

}  // namespace

std::vector<std::string> cluster_urls() {
  std::vector<std::string> urls;
  std::istringstream lines(checked({"urls"}));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) urls.push_back(line);
  EXPECT_EQ(urls.size(), 3u) << "is the cluster running? (ctest starts it for the cluster tests)";
  return urls;
}

// For node 2 and {"list_queues"} the script gets: cluster ctl 2 -q list_queues.
std::string cluster_ctl(int node, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ctl", std::to_string(node), "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  return checked(argv);
}

void kill_cluster_node(int node) {
  const int pid = std::atoi(checked({"pid", std::to_string(node)}).c_str());
  // atoi gives 0 for output that is no number, and kill with pid 0 would signal the test's own
  // process group.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
}

void start_cluster_node(int node) { checked({"start-node", std::to_string(node)}); }

void delete_cluster_queue(const std::string& queue) {
  // A queue already gone is no failure here.
  broker_cluster({"ctl", "2", "-q", "delete_queue", queue});
}

}  // namespace kavrel_test
