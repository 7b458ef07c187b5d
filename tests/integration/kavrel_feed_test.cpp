// kavrel-feed as a real process, with the WebSocket source as its client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "alerts/decode.hpp"
#include "captured_log.hpp"
#include "source_run.hpp"
#include "feed_process.hpp"
#include "run_process.hpp"
#include "sample_feed.hpp"
#include "temp_dir.hpp"
#include "url_text.hpp"
#include "ws_consumer.hpp"

namespace {

namespace alerts = quorvane_common::alerts;
using namespace kavrel_core;
using namespace kavrel_test;
using namespace std::chrono_literals;
using Level = quorvane_common::log::Level;

const std::string sample_file = sample_feed_file();

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream input(text);
  for (std::string line; std::getline(input, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> file_lines(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return lines_of(text.str());
}

// What a message looks like once the source has turned it into an event: the
// kind of event and the symbol it carries, if any.
std::string expected_event(const alerts::ServerMessage& message) {
  struct Visitor {
    std::string operator()(const alerts::AlertRow& row) const { return "Row " + row.symbol; }
    std::string operator()(const alerts::NewsContext& news) const { return "News " + news.symbol; }
    std::string operator()(const alerts::Status& status) const {
      return status.connected ? "Connected" : "Disconnected";
    }
    std::string operator()(const alerts::Ping&) const { return ""; }
  };
  return std::visit(Visitor{}, message);
}

std::string describe(const ConsumerEvent& event) {
  if (const auto* row = std::get_if<Row>(&event)) return "Row " + row->row.symbol;
  if (const auto* news = std::get_if<News>(&event)) return "News " + news->context.symbol;
  if (std::holds_alternative<Connected>(event)) return "Connected";
  if (std::holds_alternative<Disconnected>(event)) return "Disconnected";
  return "other";
}

TEST(KavrelFeed, SampleDataIsARealisticMixOfMessages) {
  const auto lines = file_lines(sample_file);
  ASSERT_GE(lines.size(), 300u);
  std::set<alerts::AlertType> types;
  std::set<alerts::QualityTier> tiers;
  int rows = 0, news = 0, breaking = 0;
  for (const auto& line : lines) {
    auto message = alerts::decode_server_message(line);
    ASSERT_TRUE(message) << message.error() << " in " << line;
    if (const auto* row = std::get_if<alerts::AlertRow>(&*message)) {
      ++rows;
      types.insert(row->alert_type);
      tiers.insert(row->tier);
      breaking += row->has_breaking_news;
    }
    news += std::holds_alternative<alerts::NewsContext>(*message);
  }
  EXPECT_GE(rows, 250);
  EXPECT_GE(news, 15);
  EXPECT_GE(breaking, 5);
  EXPECT_EQ(types.size(), 7u);
  EXPECT_EQ(tiers.size(), 3u);
}

TEST(KavrelFeed, ReplaysAFileInOrder) {
  CapturedLog log;
  FeedProcess feed({"--replay", sample_file, "--rate", "0", "--count", "60"});
  SourceRun run{WsConsumer(feed.url())};
  run.expect_event<Connected>();

  std::vector<std::string> expected;
  for (const auto& line : file_lines(sample_file)) {
    if (expected.size() == 60) break;
    auto event = expected_event(*alerts::decode_server_message(line));
    if (!event.empty()) expected.push_back(event);
  }
  std::vector<std::string> received;
  while (received.size() < expected.size()) {
    auto event = run.next_event();
    if (!event) break;
    received.push_back(describe(*event));
  }
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(feed.wait_for_log("conn 1: sent #60 "));
  run.expect_no_event();
}

TEST(KavrelFeed, ServesOnlyClientsWithTheKey) {
  struct Case {
    const char* name;
    std::string feed_key;
    std::optional<std::string> client_key;
    bool admitted;
  };
  const Case cases[] = {
      {"right key", "s3cret", "s3cret", true},
      {"key with characters that need encoding", "a&b=c#d %+", "a&b=c#d %+", true},
      {"wrong key", "s3cret", "s3cre", false},
      {"no key", "s3cret", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    FeedProcess feed({"--api-key", c.feed_key, "--rate", "20"});
    const auto url = c.client_key ? with_api_key(feed.url(), *c.client_key) : feed.url();
    SourceRun run{WsConsumer(url)};
    if (c.admitted) {
      run.expect_event<Connected>();
      auto event = run.next_event();
      ASSERT_TRUE(event);
      EXPECT_TRUE(std::holds_alternative<Row>(*event) || std::holds_alternative<News>(*event));
      EXPECT_TRUE(feed.wait_for_log("conn 1: open /api/ws/alerts?api_key=***"));
    } else {
      run.expect_event<Disconnected>();
      EXPECT_EQ(log.messages(Level::Error),
                std::vector<std::string>{"WebSocket error: WebSocket handshake failed: The WebSocket handshake was "
                                         "declined by the remote peer (HTTP 401 Unauthorized)"});
      EXPECT_TRUE(feed.wait_for_log("with 401 Unauthorized"));
    }
    if (c.client_key) {
      EXPECT_EQ(log.count_containing(*c.client_key), 0);
      EXPECT_EQ(feed.count_in_log(*c.client_key), 0);
    }
  }
}

TEST(KavrelFeed, TestControlsReachTheSource) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int rows_or_news;      // content events expected before the checks
    Level level;
    std::string consumer_line;  // a line the source logs
    std::string feed_line;      // a line the feed logs
  };
  const Case cases[] = {
      {"close after three", {"--close-after", "3"}, 3, Level::Error, "WebSocket error: Connection closed by server",
       "conn 1: sending Close with code 1000"},
      {"malformed text", {"--malformed-every", "1", "--count", "1"}, 1, Level::Warn, "", "malformed text"},
      {"binary frame", {"--binary-every", "1", "--count", "1"}, 1, Level::Debug, "Received binary message (ignored)",
       "sent binary frame"},
      {"text ping", {"--ping-every", "0.2", "--count", "0"}, 0, Level::Info,
       "Received app-level ping, sending text pong", "conn 1: received text pong"},
      {"ping frame", {"--ws-ping-every", "0.2", "--count", "0"}, 0, Level::Info, "Received WS ping, sending WS pong",
       "conn 1: received Pong frame \"kavrel-feed\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    auto options = c.options;
    options.insert(options.end(), {"--rate", "50", "--steady"});
    FeedProcess feed(options);
    SourceRun run{WsConsumer(feed.url())};
    run.expect_event<Connected>();
    for (int i = 0; i < c.rows_or_news; ++i) {
      auto event = run.next_event();
      ASSERT_TRUE(event);
      EXPECT_TRUE(std::holds_alternative<Row>(*event) || std::holds_alternative<News>(*event));
    }
    if (c.consumer_line.empty()) {
      EXPECT_TRUE(feed.wait_for_log(c.feed_line));
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (log.messages(c.level).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
      ASSERT_EQ(log.messages(c.level).size(), 1u);
      EXPECT_TRUE(log.messages(c.level)[0].starts_with("Failed to parse WebSocket message: "));
    } else {
      EXPECT_TRUE(log.wait_for(c.level, c.consumer_line));
      EXPECT_TRUE(feed.wait_for_log(c.feed_line));
    }
  }
}

TEST(KavrelFeed, StatusMessagesToggleTheConnectionState) {
  CapturedLog log;
  FeedProcess feed({"--status-every", "1", "--count", "2", "--rate", "50"});
  SourceRun run{WsConsumer(feed.url())};
  std::vector<std::string> states;
  for (int i = 0; i < 5; ++i) {
    auto event = run.next_event();
    ASSERT_TRUE(event);
    const auto text = describe(*event);
    if (text == "Connected" || text == "Disconnected") states.push_back(text);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"Connected", "Disconnected", "Connected"}));
}

TEST(KavrelFeed, AServerThatStopsAnsweringCannotHoldUpShutdown) {
  CapturedLog log;
  FeedProcess feed({"--stop-answering-after", "1", "--rate", "50"});
  SourceRun run{WsConsumer(feed.url())};
  run.expect_event<Connected>();
  ASSERT_TRUE(run.next_event());
  ASSERT_TRUE(feed.wait_for_log("conn 1: stopped answering"));
  const auto before = std::chrono::steady_clock::now();
  run.shut_down();
  EXPECT_TRUE(run.finished(3s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(log.messages(Level::Error).empty());
}

TEST(KavrelFeed, GeneratesAReproducibleStreamOfEveryKind) {
  const std::vector<std::string> command = {KAVREL_FEED_BINARY, "--generate", "400", "--seed", "11"};
  const auto first = run_process(command);
  const auto second = run_process(command);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out, second.out);
  const auto lines = lines_of(first.out);
  ASSERT_EQ(lines.size(), 400u);
  std::set<std::string> kinds;
  for (const auto& line : lines) {
    auto message = alerts::decode_server_message(line);
    ASSERT_TRUE(message) << message.error() << " in " << line;
    if (const auto* row = std::get_if<alerts::AlertRow>(&*message)) {
      kinds.insert(std::string(alerts::to_string(row->alert_type)));
      kinds.insert("tier " + std::string(alerts::to_string(row->tier)));
    } else if (std::holds_alternative<alerts::NewsContext>(*message)) {
      kinds.insert("news");
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"hod_break", "lod_break", "volume_acceleration", "top_reversal",
                                          "bottom_reversal", "squeeze", "micro_squeeze", "tier A", "tier B", "tier C",
                                          "news"}));
  EXPECT_NE(run_process({KAVREL_FEED_BINARY, "--generate", "400", "--seed", "12"}).out, first.out);
}

TEST(KavrelFeed, ExplainsItsUseAndItsErrors) {
  const TempDir directory;
  const auto bad_file = directory.write("bad.jsonl", "{\"type\":\"Ping\"}\n{\"type\":\"Pong\"}\n");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // expected within standard output
    std::string err;  // expected within standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "--replay", ""},
      {{"--no-such-option"}, 2, "", "Error: "},
      {{"--replay", (directory.path() / "missing.jsonl").string()}, 2, "", "missing.jsonl"},
      {{"--replay", bad_file.string()}, 1, "", bad_file.string() + ":2: "},
      {{"--tls-cert", bad_file.string()}, 2, "", "--tls-key"},
      {{"--listen", "not-an-address"}, 1, "", "Error: invalid listen address not-an-address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    std::vector<std::string> command = {KAVREL_FEED_BINARY};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const auto result = run_process(command);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

}  // namespace
