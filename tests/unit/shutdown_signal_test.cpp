#include "shutdown_signal.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace asio = boost::asio;
using namespace kavrel_core;

TEST(ShutdownSignal, WakesEarlyAndLateWaiters) {
  asio::io_context io;
  ShutdownSignal signal(io.get_executor());
  int woken = 0;
  auto waiter = [&]() -> asio::awaitable<void> {
    co_await signal.wait();
    ++woken;
  };
  asio::co_spawn(io, waiter(), asio::detached);
  io.run_for(std::chrono::milliseconds(10));
  EXPECT_EQ(woken, 0);
  EXPECT_FALSE(signal.is_set());
  signal.set();
  signal.set();  // setting twice changes nothing
  io.restart();
  io.run();
  EXPECT_EQ(woken, 1);
  asio::co_spawn(io, waiter(), asio::detached);
  io.restart();
  io.run();
  EXPECT_EQ(woken, 2);
}

// A sleep ends at its deadline, or at once when the signal is set before or during it.
TEST(ShutdownSignal, SleepsUntilTheDeadlineUnlessTheSignalComesFirst) {
  using namespace std::chrono;
  struct Case { std::string name; milliseconds set_after; bool set_before; bool expected; } cases[] = {
      {"nothing set", hours(1), false, true},
      {"set during", milliseconds(20), false, false},
      {"set before", hours(1), true, false},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    ShutdownSignal signal(io.get_executor());
    if (c.set_before) signal.set();
    std::optional<bool> slept;
    const auto deadline = steady_clock::now() + (c.set_after < hours(1) ? hours(1) : milliseconds(50));
    asio::co_spawn(io, sleep_unless_shutdown(deadline, signal), [&](std::exception_ptr, bool result) { slept = result; });
    asio::steady_timer setter(io, c.set_after);
    setter.async_wait([&](boost::system::error_code error) {
      if (!error) signal.set();
    });
    while (!slept && io.run_one_for(seconds(5)) > 0) {
    }
    setter.cancel();
    ASSERT_TRUE(slept) << c.name;
    EXPECT_EQ(*slept, c.expected) << c.name;
  }
}

// The signal cancels the operation from the operation's strand: a cancellation
// that came from the signal's executor instead would race the operation's own
// steps when more than one thread runs the executor.
TEST(ShutdownSignal, CancelsTheOperationOnItsStrand) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  ShutdownSignal signal(io.get_executor());
  std::optional<bool> cancelled_on_strand;
  // Ends only when cancelled, noting where the cancellation arrived.
  auto until_cancelled = [&]() -> asio::awaitable<int> {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          slot.assign([&, handler = std::move(handler)](asio::cancellation_type) mutable {
            cancelled_on_strand = strand.running_in_this_thread();
            asio::post(strand, std::move(handler));
          });
        },
        asio::use_awaitable);
    co_return 0;
  };
  std::optional<std::optional<int>> outcome;
  asio::co_spawn(strand, unless_shutdown(until_cancelled(), signal),
                 [&](std::exception_ptr, std::optional<int> value) { outcome = value; });
  io.poll();
  ASSERT_FALSE(outcome);
  signal.set();
  io.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  ASSERT_TRUE(cancelled_on_strand);
  EXPECT_TRUE(*cancelled_on_strand);
}
