#include "blocking_call.hpp"

#include "shutdown_signal.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The program runs every task on one thread: a blocking call made through
// run_blocking must leave that thread free, and its result must come back there.
TEST(RunBlocking, TheEventThreadRunsOtherTasksWhileTheCallBlocks) {
  asio::io_context io(1);
  std::promise<void> released;
  std::optional<std::string> result;
  std::thread::id resumed_on;

  auto blocking = [done = released.get_future()]() mutable {
    // Released only by another task on the event thread.
    return done.wait_for(5s) == std::future_status::ready ? std::string("released") : std::string("timed out");
  };
  auto caller = [&]() -> asio::awaitable<void> {
    result = co_await kavrel_core::run_blocking(std::move(blocking));
    resumed_on = std::this_thread::get_id();
  };
  asio::co_spawn(io, caller(), asio::detached);
  asio::post(io, [&] { released.set_value(); });
  io.run();  // returns only once the result is back: the call counts as work

  EXPECT_EQ(result, "released");
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

// A program that stops while a call still blocks (a name server that never
// answers): the context goes at once, without waiting for the call, and the
// result that comes later is dropped, never delivered.
TEST(RunBlocking, AContextDestroyedDuringTheCallDoesNotWaitForIt) {
  std::promise<void> context_gone;
  std::promise<std::string> call_saw;
  auto call_done = call_saw.get_future();
  bool resumed = false;
  {
    asio::io_context io(1);
    auto blocking = [gone = context_gone.get_future(), saw = std::move(call_saw)]() mutable {
      // Released only once the context is gone: a context that waited for the call would wait here in vain.
      saw.set_value(gone.wait_for(5s) == std::future_status::ready ? "context gone first" : "context waited");
      return 1;
    };
    auto caller = [&]() -> asio::awaitable<void> {
      co_await kavrel_core::run_blocking(std::move(blocking));
      resumed = true;
    };
    asio::co_spawn(io, caller(), asio::detached);
    io.run_for(10ms);
    io.stop();
  }
  context_gone.set_value();
  EXPECT_EQ(call_done.get(), "context gone first");
  EXPECT_FALSE(resumed);
}

// The shutdown signal abandons a call in flight: the waiting coroutine goes on
// at once, and the call's late result is dropped.
TEST(RunBlocking, TheShutdownSignalAbandonsACallInFlight) {
  asio::io_context io(1);
  kavrel_core::ShutdownSignal shutdown(io.get_executor());
  std::promise<void> released;
  std::promise<void> finished;
  auto call_finished = finished.get_future();
  std::optional<std::optional<int>> outcome;

  auto blocking = [wait = released.get_future(), done = std::move(finished)]() mutable {
    wait.wait();
    done.set_value();
    return 7;
  };
  auto caller = [&]() -> asio::awaitable<void> {
    outcome = co_await kavrel_core::unless_shutdown(kavrel_core::run_blocking(std::move(blocking)), shutdown);
    // The call is still blocked: only now does the test let it finish.
    released.set_value();
  };
  asio::co_spawn(asio::make_strand(io), caller(), asio::detached);
  asio::post(io, [&] { shutdown.set(); });
  io.run();  // returns once the coroutine is done: nothing waits for the call

  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  // The late result finds nobody waiting, and nothing breaks when it arrives.
  call_finished.wait();
  io.restart();
  io.poll();
}
