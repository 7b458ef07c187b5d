// The real program on a pseudo-terminal against kavrel-feed over WebSocket, as
// the demo runs it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "alerts/decode.hpp"
#include "feed_process.hpp"
#include "pty_session.hpp"
#include "temp_dir.hpp"

namespace {

using namespace kavrel_test;
using namespace std::chrono_literals;
namespace alerts = quorvane_common::alerts;

const std::string sample_file = std::string(KAVREL_SOURCE_DIR) + "/samples/sample-feed.jsonl";

// Opening at the end makes tellg() the size of the file. A log that does not exist yet counts as
// 0, so log_since() then reads it from its first byte.
std::size_t log_size() {
  std::ifstream log("/tmp/kavrel.log", std::ios::binary | std::ios::ate);
  return log ? static_cast<std::size_t>(log.tellg()) : 0;
}

// Returns what was written after an offset taken with log_size(), or an empty string if the log
// cannot be opened.
std::string log_since(std::size_t offset) {
  std::ifstream log("/tmp/kavrel.log", std::ios::binary);
  if (!log) return {};
  log.seekg(static_cast<std::streamoff>(offset));
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

// The symbols of the first alerts of the sample file, in order.
std::vector<std::string> first_sample_symbols(std::size_t count) {
  std::vector<std::string> symbols;
  std::ifstream file(sample_file);
  // Lines that do not decode and messages of other kinds are passed over. A short file ends the
  // loop with fewer symbols than asked for, so the caller has to check the size.
  for (std::string line; symbols.size() < count && std::getline(file, line);) {
    auto message = alerts::decode_server_message(line);
    if (message && std::holds_alternative<alerts::AlertRow>(*message))
      symbols.push_back(std::get<alerts::AlertRow>(*message).symbol);
  }
  return symbols;
}

TEST(WsFeedEndToEnd, AlertsFromTheFeedReachTheScreenAndQQuits) {
  const std::string key = "e2e-key-7Qx";
  FeedProcess feed({"--replay", sample_file, "--rate", "0", "--count", "5", "--api-key", key});
  TempDir dir;
  const auto config = dir.write("kavrel.toml", "[agent]\n[connection]\nwebsocket_url = \"" + feed.url() +
                                                   "\"\napi_key = \"" + key + "\"\n[display]\ndisplay_lines = 10\n");
  // The path of the log is fixed, so it may hold lines of earlier runs. The size has to be taken
  // before the program starts, or its first lines would fall before the offset.
  const auto log_start = log_size();

  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  // The fifth alert sent is shown once all five arrived; the newest is on top.
  const auto symbols = first_sample_symbols(5);
  ASSERT_EQ(symbols.size(), 5u);
  ASSERT_TRUE(feed.wait_for_log("conn 1: open /api/ws/alerts?api_key=***")) << feed.log();
  // Once the feed has logged the fifth message, a symbol missing from the screen points to the
  // program and not to the feed.
  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #5 "));
  for (const auto& symbol : symbols) EXPECT_TRUE(kavrel.wait_for_text(symbol, 5s)) << symbol << "\n" << kavrel.screen_text();
  EXPECT_TRUE(kavrel.wait_for_text("Connection: WebSocket (" + feed.url() + " (with auth))", 1s)) << kavrel.screen_text();
  // The screen may say that a key is in use, but must not show it.
  EXPECT_EQ(kavrel.screen_text().find(key), std::string::npos);

  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
  EXPECT_TRUE(kavrel.wait_for_text("Kavrel stopped", 1s)) << kavrel.screen_text();
  // The source said goodbye with a Close frame of its own.
  EXPECT_TRUE(feed.wait_for_log("conn 1: received Close without a code")) << feed.log();

  // Read after the exit, so that the closing lines are in it too.
  const auto log = log_since(log_start);
  EXPECT_NE(log.find("Connecting to WebSocket: " + feed.url() + "?api_key=***"), std::string::npos) << log;
  EXPECT_NE(log.find("Shutdown signal received, closing WebSocket"), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

}  // namespace
