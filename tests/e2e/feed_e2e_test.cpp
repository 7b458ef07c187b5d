// The real program on a pseudo-terminal against kavrel-feed over each transport:
// WebSocket as the demo runs it, QUIC, and RabbitMQ with the feed publishing.
#include <gtest/gtest.h>

#include "feed_process.hpp"
#include "program_log.hpp"
#include "pty_session.hpp"
#include "sample_feed.hpp"
#include "temp_dir.hpp"
#include "test_broker.hpp"
#include "test_certificates.hpp"

namespace {

using namespace kavrel_test;
using namespace std::chrono_literals;

const std::string sample_file = sample_feed_file();

TEST(WsFeedEndToEnd, AlertsFromTheFeedReachTheScreenAndQQuits) {
  const std::string key = "e2e-key-7Qx";
  FeedProcess feed({"--replay", sample_file, "--rate", "0", "--count", "5", "--api-key", key});
  TempDir dir;
  const auto config = dir.write("kavrel.toml", "[agent]\n[connection]\nwebsocket_url = \"" + feed.url() +
                                                   "\"\napi_key = \"" + key + "\"\n[display]\ndisplay_lines = 10\n");
  const auto log_start = program_log_size();

  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  // The fifth alert sent is shown once all five arrived; the newest is on top.
  const auto symbols = first_sample_symbols(5);
  ASSERT_EQ(symbols.size(), 5u);
  ASSERT_TRUE(feed.wait_for_log("conn 1: open /api/ws/alerts?api_key=***")) << feed.log();
  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #5 "));
  for (const auto& symbol : symbols) EXPECT_TRUE(kavrel.wait_for_text(symbol, 5s)) << symbol << "\n" << kavrel.screen_text();
  EXPECT_TRUE(kavrel.wait_for_text("Connection: WebSocket (" + feed.url() + " (with auth))", 1s)) << kavrel.screen_text();
  EXPECT_EQ(kavrel.screen_text().find(key), std::string::npos);

  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
  EXPECT_TRUE(kavrel.wait_for_text("Kavrel stopped", 1s)) << kavrel.screen_text();
  // The source said goodbye with a Close frame of its own.
  EXPECT_TRUE(feed.wait_for_log("conn 1: received Close without a code")) << feed.log();

  const auto log = program_log_since(log_start);
  EXPECT_NE(log.find("Connecting to WebSocket: " + feed.url() + "?api_key=***"), std::string::npos) << log;
  EXPECT_NE(log.find("Shutdown signal received, closing WebSocket"), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST(QuicFeedEndToEnd, AlertsFromTheFeedReachTheScreenAndQQuits) {
  TempDir dir;
  const auto certificates = make_test_certificates(dir.path() / "certificates", "kavrel e2e authority");
  const std::string key = "e2e-quic-key-5Jd";
  FeedProcess feed({"--quic", "--tls-cert", certificates.certificate_file.string(), "--tls-key",
                    certificates.key_file.string(), "--replay", sample_file, "--rate", "0", "--count", "5",
                    "--api-key", key});
  const std::string url = "quic://" + feed.address();
  const auto config = dir.write("kavrel.toml", "[agent]\n[connection]\nprotocol = \"quic\"\nquic_url = \"" + url +
                                                   "\"\napi_key = \"" + key + "\"\n[display]\ndisplay_lines = 10\n");
  const auto log_start = program_log_size();

  PtySession kavrel({KAVREL_BINARY, "--config", config.string()},
                    {.set_env = {{"SSL_CERT_FILE", certificates.ca_file.string()}}});
  const auto symbols = first_sample_symbols(5);
  ASSERT_EQ(symbols.size(), 5u);
  ASSERT_TRUE(feed.wait_for_log("quic conn 0: authenticated")) << feed.log();
  for (const auto& symbol : symbols) EXPECT_TRUE(kavrel.wait_for_text(symbol, 5s)) << symbol << "\n" << kavrel.screen_text();
  EXPECT_EQ(kavrel.screen_text().find(key), std::string::npos);

  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
  EXPECT_TRUE(kavrel.wait_for_text("Kavrel stopped", 1s)) << kavrel.screen_text();
  EXPECT_TRUE(feed.wait_for_log("quic conn 0: closed")) << feed.log();

  const auto log = program_log_since(log_start);
  EXPECT_EQ(log.find(key), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// The symbols the feed logged as published ("published Alert SYMBOL ..."), in order.
std::vector<std::string> published_symbols(const std::string& feed_log) {
  std::vector<std::string> symbols;
  const std::string marker = "published Alert ";
  for (auto at = feed_log.find(marker); at != std::string::npos; at = feed_log.find(marker, at + 1)) {
    const auto start = at + marker.size();
    symbols.push_back(feed_log.substr(start, feed_log.find(' ', start) - start));
  }
  return symbols;
}

TEST(RabbitMQFeedEndToEnd, PublishedAlertsReachTheScreenAndQQuits) {
  // An exchange no other test publishes to, so parallel tests do not meet.
  const std::string exchange = "quorvane.luld";
  TempDir dir;
  const auto config = dir.write("kavrel.toml", "[agent]\nid = \"e2e\"\n[rabbitmq]\nurl = \"" + test_amqp_url() +
                                                   "\"\nalerts_exchange = \"" + exchange +
                                                   "\"\n[display]\ndisplay_lines = 10\n");
  const auto log_start = program_log_size();
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  // The queue must be bound before anything is published, or the exchange drops the alerts.
  ASSERT_TRUE(wait_until([&] { return program_log_since(log_start).find("Consuming from queue: ") != std::string::npos; },
                         20s))
      << program_log_since(log_start);

  FeedProcess feed({"--amqp", test_amqp_url(), "--exchange", exchange, "--seed", "11", "--rate", "0", "--count", "5"});
  EXPECT_EQ(feed.address(), exchange);
  ASSERT_TRUE(feed.wait_for_log("published 5 alerts", 10s)) << feed.log();
  const auto symbols = published_symbols(feed.log());
  ASSERT_EQ(symbols.size(), 5u) << feed.log();
  for (const auto& symbol : symbols) EXPECT_TRUE(kavrel.wait_for_text(symbol, 5s)) << symbol << "\n" << kavrel.screen_text();

  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
  EXPECT_TRUE(kavrel.wait_for_text("Kavrel stopped", 1s)) << kavrel.screen_text();
  const auto log = program_log_since(log_start);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

  const auto named = log.find("Consuming from queue: ");
  const auto queue = log.substr(named + 22, log.find('\n', named) - named - 22);
  broker_ctl({"delete_queue", queue});
}

TEST(RabbitMQFeedEndToEnd, AQueueThatCannotBeSetUpEndsTheProgramAndTheLogSaysWhy) {
  // The exchange is not one kavrel knows, so the queue set-up fails after the connection.
  TempDir dir;
  const auto config = dir.write("kavrel.toml", "[agent]\nid = \"e2e-unknown\"\n[rabbitmq]\nurl = \"" + test_amqp_url() +
                                                   "\"\nalerts_exchange = \"quorvane.nowhere\"\n[display]\n");
  const auto log_start = program_log_size();
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  EXPECT_EQ(kavrel.wait_exit(10s), 0);
  EXPECT_TRUE(kavrel.wait_for_text("Kavrel stopped", 1s)) << kavrel.screen_text();
  const auto log = program_log_since(log_start);
  EXPECT_NE(log.find("ERROR\x1b[0m Alert source failed: Failed to setup fanout consumer queue: "
                     "RabbitMQ error: Unknown exchange 'quorvane.nowhere'"),
            std::string::npos)
      << log;
}

}  // namespace
