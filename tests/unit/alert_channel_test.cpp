/*
 * Checks what AlertChannel promises: events arrive in order, the end comes once the last
 * EventSender is gone, and a cancelled receive loses nothing. An empty item stands for the end.
 * The tests drive the io_context by hand, with run() to wait for the end or poll() to do only what
 * is ready.
 */
#include "alert_channel.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using namespace kavrel_core;

namespace {

// Receives until the end of the stream, keeping the texts of the Error events.
struct Receiver {
  std::vector<std::string> texts;
  bool ended = false;

  // The coroutine refers to this Receiver and the channel, so both must outlive it. std::get
  // throws if an event other than Error arrives.
  asio::awaitable<void> run(AlertChannel& channel) {
    for (;;) {
      auto item = co_await channel.async_receive(asio::use_awaitable);
      if (!item) {
        ended = true;
        co_return;
      }
      texts.push_back(std::get<Error>(*item).text);
    }
  }
};

}  // namespace

TEST(AlertChannel, EndArrivesAfterEveryEventSent) {
  asio::io_context io;
  auto channel = make_alert_channel(io.get_executor());
  {
    // Both senders are gone before a receiver exists, so the channel itself has to hold the 1000
    // events and the end.
    EventSender sender(channel);
    EventSender copy = sender;
    for (int i = 0; i < 1000; ++i) copy.send(Error{std::to_string(i)});
  }
  Receiver receiver;
  asio::co_spawn(io, receiver.run(*channel), asio::detached);
  io.run();
  ASSERT_EQ(receiver.texts.size(), 1000u);
  EXPECT_EQ(receiver.texts.front(), "0");
  EXPECT_EQ(receiver.texts.back(), "999");
  EXPECT_TRUE(receiver.ended);
}

TEST(AlertChannel, EventsFromAnotherThreadArriveInOrder) {
  asio::io_context io;
  auto channel = make_alert_channel(io.get_executor());
  Receiver receiver;
  asio::co_spawn(io, receiver.run(*channel), asio::detached);
  // The thread's lambda owns the only sender. It is destroyed as the thread finishes, which ends
  // the stream and lets run() return.
  std::thread sending([sender = EventSender(channel)] {
    for (int i = 0; i < 10000; ++i) sender.send(Error{std::to_string(i)});
  });
  io.run();
  sending.join();
  ASSERT_EQ(receiver.texts.size(), 10000u);
  // ASSERT stops at the first event out of place instead of reporting thousands.
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(receiver.texts[i], std::to_string(i));
  EXPECT_TRUE(receiver.ended);
}

TEST(AlertChannel, AWaitingReceiverOnTheSameThreadTakesAnEventBeforeSendReturnsButNeverTheEnd) {
  asio::io_context io;
  auto channel = make_alert_channel(io.get_executor());
  Receiver receiver;
  asio::co_spawn(io, receiver.run(*channel), asio::detached);
  io.poll();  // the receiver now waits
  std::optional<EventSender> sender(std::in_place, channel);
  std::size_t seen_after_send = 0;
  // Starts as true so that the test fails if the posted step never runs.
  bool ended_inside_drop = true;
  // Posted, so that the sender runs on the thread that also runs the receiver. Both results are
  // noted inside the step, before the loop can do anything else.
  asio::post(io, [&] {
    sender->send(Error{"first"});
    seen_after_send = receiver.texts.size();
    sender.reset();  // the end of the stream
    ended_inside_drop = receiver.ended;
  });
  io.run();
  EXPECT_EQ(seen_after_send, 1u);
  // A receiver that finished inside the sender's call could destroy what the
  // sender still uses.
  EXPECT_FALSE(ended_inside_drop);
  EXPECT_TRUE(receiver.ended);
}

TEST(AlertChannel, ACancelledReceiveTakesNothingFromTheQueue) {
  asio::io_context io;
  auto channel = make_alert_channel(io.get_executor());
  asio::cancellation_signal cancel;
  std::optional<boost::system::error_code> cancelled;
  channel->async_receive(asio::bind_cancellation_slot(
      cancel.slot(), [&](boost::system::error_code error, ChannelItem) { cancelled = error; }));
  // Nothing has been sent, so the receive stays pending and its handler has not run.
  io.poll();
  EXPECT_FALSE(cancelled);
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(cancelled, asio::error::operation_aborted);

  EventSender sender(channel);
  // Were the cancelled receive still in line, it would swallow this event.
  sender.send(Error{"kept"});
  // The outer optional tells whether the handler ran, the inner one whether it got an event or the
  // end.
  std::optional<ChannelItem> taken;
  channel->async_receive([&](boost::system::error_code, ChannelItem item) { taken = std::move(item); });
  // The earlier poll ran out of work and left the context stopped; without a restart the next poll
  // would do nothing.
  io.restart();
  io.poll();
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ(std::get<Error>(**taken).text, "kept");
}
