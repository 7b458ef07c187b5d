#include "blocking_call.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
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

// A program that stops while a call is still blocked: the context waits for the
// call before it goes away, and the late result is dropped, never delivered.
TEST(RunBlocking, AContextDestroyedDuringTheCallWaitsForItAndDropsTheResult) {
  std::atomic<bool> call_finished{false};
  bool resumed = false;
  {
    asio::io_context io(1);
    auto blocking = [&call_finished] {
      std::this_thread::sleep_for(100ms);
      call_finished = true;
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
  EXPECT_TRUE(call_finished);
  EXPECT_FALSE(resumed);
}
