// The loop every source runs, with attempts that fail as the test says.
#include "reconnect_loop.hpp"

#include <gtest/gtest.h>

#include "captured_log.hpp"
#include "source_run.hpp"

namespace {

using namespace kavrel_core;
using namespace std::chrono_literals;
using Level = quorvane_common::log::Level;

// A source whose every attempt fails with the same failure.
struct FailingSource {
  SourceFailure failure;
  bool sends_errors = false;
  boost::asio::awaitable<void> run(EventSender events, ShutdownHandle shutdown) && {
    const Attempt attempt = [this]() -> boost::asio::awaitable<AttemptEnd> { co_return failure; };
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

}  // namespace
