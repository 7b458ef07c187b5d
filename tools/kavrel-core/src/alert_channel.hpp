#pragma once
// The alert channel: an unbounded, first-in first-out, multi-producer queue of
// ConsumerEvent from the active source to the main loop, with one receiver.
//
// The end of the stream travels in-band: when the last EventSender goes away it
// queues an empty item behind every event sent before, and the receiver sees the
// end only after it has taken all of them.
//
// An event that finds the receiver waiting completes its receive by dispatch, not
// by post: when the sender runs on the receiver's thread and the receiver's strand
// is free, the receiver handles the event before send returns. One event thread
// runs both the source and the main loop, so this saves a trip through the
// scheduler per alert and, when nothing else is queued, a poll of the reactor. The
// end of the stream is always posted, so a receiver never finishes inside a
// sender's call.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "consumer_event.hpp"

namespace kavrel_core {

// An event crosses the channel boxed: an alert row is near a kilobyte, and on its
// way to the main loop the item is handed on several times. An empty item marks
// the end of the stream.
using ChannelItem = std::unique_ptr<ConsumerEvent>;

class AlertChannel {
 public:
  using Signature = void(boost::system::error_code, ChannelItem);
  using ReceiveHandler = boost::asio::any_completion_handler<Signature>;

  explicit AlertChannel(boost::asio::any_io_executor executor);
  ~AlertChannel();
  AlertChannel(const AlertChannel&) = delete;
  AlertChannel& operator=(const AlertChannel&) = delete;

  // Queues an event, or the end of the stream as an empty item. Never blocks.
  void send(ChannelItem item);

  // Takes the oldest queued item, if any, and hands it to `handler(error_code, item)`
  // before returning.
  template <class Handler>
  bool try_receive(Handler&& handler) {
    ChannelItem item;
    if (!take(item)) return false;
    std::forward<Handler>(handler)(boost::system::error_code{}, std::move(item));
    return true;
  }

  // Completes with the oldest item, or with operation_aborted when cancelled
  // through the handler's cancellation slot. One receive at a time.
  template <class CompletionToken>
  auto async_receive(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, Signature>(
        [this](auto handler) {
          boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler, executor_);
          start_receive(std::move(handler), std::move(executor));
        },
        token);
  }

 private:
  struct Waiter {
    ReceiveHandler handler;
    boost::asio::any_io_executor work;  // keeps the receiver's context running meanwhile
  };

  bool take(ChannelItem& item);
  // With the lock held.
  bool pop(ChannelItem& item);
  void push(ChannelItem item);
  // `executor` is the handler's own.
  void start_receive(ReceiveHandler handler, boost::asio::any_io_executor executor);
  void cancel_receive();

  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  // A ring of reused slots: no allocation per queued event beyond its box.
  std::vector<ChannelItem> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::optional<Waiter> waiter_;
};

std::shared_ptr<AlertChannel> make_alert_channel(const boost::asio::any_io_executor& executor);

// A sending end. Copies share one end; the stream ends when the last copy is gone.
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<AlertChannel> channel);

  // Never blocks. A receiver waiting on this thread may handle the event before
  // send returns. The event is built in its box.
  template <class Event>
  void send(Event&& event) const {
    send_item(std::make_unique<ConsumerEvent>(std::forward<Event>(event)));
  }

 private:
  void send_item(ChannelItem item) const;

  struct End;
  std::shared_ptr<End> end_;
};

}  // namespace kavrel_core
