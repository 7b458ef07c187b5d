#include "shutdown_signal.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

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
