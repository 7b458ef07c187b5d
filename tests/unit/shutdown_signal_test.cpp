#include "shutdown_signal.hpp"
#include "alert_channel.hpp"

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

TEST(AlertChannel, EndArrivesAfterEveryEventSent) {
  asio::io_context io;
  auto channel = make_alert_channel(io.get_executor());
  {
    EventSender sender(channel);
    EventSender copy = sender;
    for (int i = 0; i < 1000; ++i) copy.send(Error{std::to_string(i)});
  }
  std::vector<std::string> received;
  bool ended = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (;;) {
      auto item = co_await channel->async_receive(asio::use_awaitable);
      if (!item) { ended = true; co_return; }
      received.push_back(std::get<Error>(*item).text);
    }
  }, asio::detached);
  io.run();
  ASSERT_EQ(received.size(), 1000u);
  EXPECT_EQ(received.front(), "0");
  EXPECT_EQ(received.back(), "999");
  EXPECT_TRUE(ended);
}
