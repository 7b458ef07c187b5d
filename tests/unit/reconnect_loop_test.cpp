// The loop every source runs, with attempts that fail as the test says.
#include "reconnect_loop.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "captured_log.hpp"
#include "source_run.hpp"

namespace {

using namespace kavrel_core;
using namespace std::chrono_literals;
using Level = quorvane_common::log::Level;

// A source whose every attempt fails with the same failure; `first`, when
// given, is the first attempt's instead.
struct FailingSource {
  SourceFailure failure;
  bool sends_errors = false;
  std::optional<SourceFailure> first;
  boost::asio::awaitable<void> run(EventSender events, ShutdownHandle shutdown) && {
    const Attempt attempt = [this]() -> boost::asio::awaitable<AttemptEnd> {
      if (first) co_return *std::exchange(first, std::nullopt);
      co_return failure;
    };
    const ReconnectTexts texts{"kavrel_core::test", "stopping", "again", "Test error: {}", sends_errors};
    co_await reconnect_loop(attempt, events, *shutdown, texts);
  }
};

TEST(ReconnectLoop, LogsEachFailureOnceAndTellsTheMainLoopWhy) {
  kavrel_test::CapturedLog log;
  kavrel_test::SourceRun run{FailingSource{
      {.what = "failed to connect to h:1", .detail = "Connection refused", .cause = SourceFailure::Cause::Refused},
      true}};
  EXPECT_EQ(run.expect_event<Error>().text, "Connection refused");
  EXPECT_EQ(run.expect_event<Disconnected>().reason, "connection refused");
  EXPECT_EQ(log.messages(Level::Error), std::vector<std::string>{"Test error: failed to connect to h:1: Connection refused"});
  // The next attempt only after the pause.
  run.expect_no_event(1s);
}

TEST(ReconnectLoop, AFailureNotWorthAReconnectEndsTheLoop) {
  kavrel_test::CapturedLog log;
  kavrel_test::SourceRun run{FailingSource{
      {.what = "Consumer stream ended", .worth_reconnecting = false, .level = Level::Warn}}};
  EXPECT_EQ(run.expect_event<Disconnected>().reason, "Consumer stream ended");
  EXPECT_TRUE(run.ended(2s));
  EXPECT_EQ(log.messages(Level::Warn), std::vector<std::string>{"Test error: Consumer stream ended"});
  EXPECT_TRUE(log.messages(Level::Info).empty());
}

TEST(ReconnectLoop, AFailureWhoseRetryMayGoAtOnceSkipsOnlyItsOwnPause) {
  kavrel_test::CapturedLog log;
  kavrel_test::SourceRun run{FailingSource{
      .failure = {.what = "Failed to connect consumer", .level = Level::Warn},
      .first = SourceFailure{.what = "Consumer stream ended", .level = Level::Warn, .retry_at_once = true}}};
  EXPECT_EQ(run.expect_event<Disconnected>().reason, "Consumer stream ended");
  // The second attempt at once, announced as any other.
  EXPECT_EQ(run.expect_event<Disconnected>(1s).reason, "Failed to connect consumer");
  EXPECT_EQ(log.messages(Level::Info), std::vector<std::string>{"again"});
  // Its own failure waits the pause again.
  run.expect_no_event(1s);
  EXPECT_EQ(log.messages(Level::Warn),
            (std::vector<std::string>{"Test error: Consumer stream ended", "Test error: Failed to connect consumer"}));
}

}  // namespace
