#pragma once
// The alert channel: an unbounded, first-in first-out, multi-producer queue of
// ConsumerEvent from the active source to the main loop.
//
// Asio's channel close() discards buffered messages, so the end of the stream
// travels in-band instead: when the last EventSender goes away it queues an
// empty item behind every event sent before, and the receiver sees "closed"
// only after it has taken all of them.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <memory>
#include <optional>

#include "consumer_event.hpp"

namespace kavrel_core {

// An empty item marks the end of the stream.
using ChannelItem = std::optional<ConsumerEvent>;
using AlertChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ChannelItem)>;

std::shared_ptr<AlertChannel> make_alert_channel(const boost::asio::any_io_executor& executor);

// A sending end. Copies share one end; the stream ends when the last copy is gone.
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<AlertChannel> channel);

  // Never blocks; an event is dropped without notice when the receiver is gone.
  void send(ConsumerEvent event) const;

 private:
  struct End;
  std::shared_ptr<End> end_;
};

}  // namespace kavrel_core
