// kavrel-feed replaying a file: fresh timestamps are the moment of sending, also
// for files written with spaces after the colons, and a replayed file is
// published to the RabbitMQ exchange as the evaluated alerts that give its rows
// back, in a loop that ends on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "alerts/convert.hpp"
#include "alerts/decode.hpp"
#include "amqp_fixture.hpp"
#include "consumer.hpp"
#include "feed_process.hpp"
#include "sample_feed.hpp"
#include "source_run.hpp"
#include "temp_dir.hpp"
#include "ws_consumer.hpp"

namespace {

namespace alerts = quorvane_common::alerts;
using namespace kavrel_test;
using namespace std::chrono_literals;

// This file alone uses these whitelisted exchanges, one per test, so parallel tests do not meet.
const std::string replay_exchange = "quorvane.watchlist.commands";
const std::string loop_exchange = "quorvane.universe.updates";

std::vector<std::string> sample_lines() {
  std::ifstream file(sample_feed_file());
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<alerts::AlertRow> sample_rows(std::size_t count) {
  std::vector<alerts::AlertRow> rows;
  for (const auto& line : sample_lines()) {
    if (rows.size() == count) break;
    auto message = alerts::decode_server_message(line);
    if (auto* row = message ? std::get_if<alerts::AlertRow>(&*message) : nullptr) rows.push_back(*row);
  }
  return rows;
}

std::chrono::system_clock::time_point as_time_point(const alerts::Instant& instant) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(instant.unix_seconds)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(instant.nanos));
}

TEST(KavrelFeedReplay, RestampsWithTheMomentOfSendingWhateverTheSpacingOfTheFile) {
  // The first alert of the sample, written as Python's json module writes it.
  std::string line;
  for (const auto& candidate : sample_lines()) {
    if (candidate.find("\"bar_timestamp\"") != std::string::npos) {
      line = candidate;
      break;
    }
  }
  ASSERT_FALSE(line.empty());
  const std::string spaced = std::regex_replace(std::regex_replace(line, std::regex("\":"), "\": "),
                                                std::regex("\",\""), "\", \"");
  ASSERT_NE(spaced.find("\"timestamp\": \"2024-"), std::string::npos);
  const TempDir directory;
  const auto file = directory.write("spaced.jsonl", spaced + "\n");

  CapturedLog log;
  // One every two seconds: a stamp taken a message ahead would be two seconds old on arrival.
  FeedProcess feed({"--replay", file.string(), "--loop", "--restamp", "--rate", "0.5"});
  SourceRun run{kavrel_core::WsConsumer(feed.url())};
  run.expect_event<kavrel_core::Connected>();
  for (int i = 0; i < 3; ++i) {
    const auto row = run.next<kavrel_core::Row>(5s);
    ASSERT_TRUE(row);
    const auto arrived = std::chrono::system_clock::now();
    const auto stamped = as_time_point(row->row.timestamp);
    EXPECT_LE(stamped, arrived);
    EXPECT_LT(arrived - stamped, 1s) << "message " << i << " was stamped before it was sent";
    ASSERT_TRUE(row->row.bar_timestamp);
    EXPECT_EQ(as_time_point(*row->row.bar_timestamp), std::chrono::floor<std::chrono::minutes>(stamped));
  }
}

class KavrelFeedAmqpReplay : public AmqpTest {
 protected:
  std::unique_ptr<SourceRun> consumer(const std::string& exchange, const std::string& instance) {
    auto created = run(kavrel_core::RabbitMQConsumer::create(test_amqp_url(), exchange, instance, 100));
    EXPECT_TRUE(created) << created.error().message;
    if (!created) return nullptr;
    auto source = std::make_unique<SourceRun>(executor, std::move(*created));
    EXPECT_TRUE(source->next<kavrel_core::Connected>());
    return source;
  }

  void delete_queues(const std::string& exchange, const std::string& instance) {
    broker_ctl({"delete_queue", exchange + ".kavrel-" + instance});
    broker_ctl({"delete_queue", exchange + ".kavrel-" + instance + ".dlq"});
  }
};

TEST_F(KavrelFeedAmqpReplay, PublishesTheRowsOfAReplayedFileAsTheEvaluatedAlertsBehindThem) {
  const std::string instance = unique_name("replay");
  const std::string& exchange = replay_exchange;
  auto source = consumer(exchange, instance);
  ASSERT_TRUE(source);
  constexpr std::size_t count = 120;
  const auto rows = sample_rows(count);
  ASSERT_EQ(rows.size(), count);

  // News contexts are passed over: the exchange carries alerts only.
  FeedProcess feed({"--amqp", test_amqp_url(), "--exchange", exchange, "--replay", sample_feed_file(), "--rate", "0",
                    "--count", std::to_string(count)});
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].symbol + " #" + std::to_string(i));
    const auto evaluated = source->next<kavrel_core::Evaluated>(10s);
    ASSERT_TRUE(evaluated);
    const auto row = alerts::to_alert_row(evaluated->alert);
    const auto& expected = rows[i];
    // What the screen shows of each row, text by text.
    EXPECT_EQ(row.symbol, expected.symbol);
    EXPECT_EQ(row.timestamp, expected.timestamp);
    EXPECT_EQ(row.bar_timestamp, expected.bar_timestamp);
    EXPECT_EQ(row.alert_type, expected.alert_type);
    EXPECT_EQ(row.alert_type_display, expected.alert_type_display);
    EXPECT_EQ(row.tier, expected.tier);
    EXPECT_EQ(row.details, expected.details);
    EXPECT_EQ(row.volume, expected.volume);
    EXPECT_EQ(row.volume_display, expected.volume_display);
    EXPECT_EQ(row.float_display, expected.float_display);
    EXPECT_EQ(row.market_cap_display, expected.market_cap_display);
    EXPECT_EQ(row.company_name, expected.company_name);
    EXPECT_EQ(row.reasoning, expected.reasoning);
    EXPECT_EQ(row.reversal_signals, expected.reversal_signals);
    EXPECT_EQ(row.has_breaking_news, expected.has_breaking_news);
    EXPECT_EQ(row.breaking_news_keywords, expected.breaking_news_keywords);
    EXPECT_EQ(row.news_headline, expected.news_headline);
    EXPECT_EQ(row.break_count, expected.break_count);
    EXPECT_EQ(row.acceleration_ratio, expected.acceleration_ratio);
    EXPECT_DOUBLE_EQ(row.price, expected.price);
    EXPECT_NEAR(row.move_amount, expected.move_amount, 1e-9);
    EXPECT_DOUBLE_EQ(row.move_percent, expected.move_percent);
    EXPECT_EQ(row.move_from_close.has_value(), expected.move_from_close.has_value());
    if (row.move_from_close && expected.move_from_close) {
      EXPECT_NEAR(*row.move_from_close, *expected.move_from_close, 1e-9);
    }
    EXPECT_EQ(row.break_velocity.has_value(), expected.break_velocity.has_value());
    if (row.break_velocity && expected.break_velocity) {
      EXPECT_NEAR(*row.break_velocity, *expected.break_velocity, 0.05);
    }
  }
  EXPECT_TRUE(feed.wait_for_log("published " + std::to_string(count) + " alerts"));
  source->expect_no_event();
  source->shut_down();
  EXPECT_TRUE(source->result());
  delete_queues(exchange, instance);
}

TEST_F(KavrelFeedAmqpReplay, ALoopedReplayPublishesAgainAndAgainAndStopsOnSigterm) {
  const std::string instance = unique_name("loop");
  const std::string& exchange = loop_exchange;
  auto source = consumer(exchange, instance);
  ASSERT_TRUE(source);
  const std::size_t alerts_in_file = sample_rows(100000).size();

  auto feed = std::make_unique<FeedProcess>(std::vector<std::string>{
      "--amqp", test_amqp_url(), "--exchange", exchange, "--replay", sample_feed_file(), "--loop", "--restamp", "--rate",
      "400", "--quiet"});
  // More than the file holds: the replay has started over.
  ASSERT_TRUE(source->wait_events(
      [&](const auto& events) {
        return static_cast<std::size_t>(std::ranges::count_if(events, [](const auto& event) {
                 return std::holds_alternative<kavrel_core::Evaluated>(event);
               })) > alerts_in_file + 10;
      },
      30s));

  const auto pid = feed->pid();
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  // Polled, so that a feed that ignores the signal fails the test instead of hanging it.
  bool ended = false;
  while (std::chrono::steady_clock::now() - before < 3s) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ended) << "the feed did not stop on SIGTERM";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  source->shut_down();
  EXPECT_TRUE(source->result());
  delete_queues(exchange, instance);
}

}  // namespace
