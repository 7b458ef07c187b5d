#include "alert_channel.hpp"

#include <limits>

namespace kavrel_core {

std::shared_ptr<AlertChannel> make_alert_channel(const boost::asio::any_io_executor& executor) {
  // A capacity this large never fills: the channel is an unbounded queue.
  return std::make_shared<AlertChannel>(executor, std::numeric_limits<std::size_t>::max());
}

struct EventSender::End {
  explicit End(std::shared_ptr<AlertChannel> c) : channel(std::move(c)) {}
  End(const End&) = delete;
  End& operator=(const End&) = delete;
  ~End() { channel->try_send(boost::system::error_code{}, ChannelItem{}); }
  std::shared_ptr<AlertChannel> channel;
};

EventSender::EventSender(std::shared_ptr<AlertChannel> channel) : end_(std::make_shared<End>(std::move(channel))) {}

void EventSender::send(ConsumerEvent event) const {
  end_->channel->try_send(boost::system::error_code{}, ChannelItem{std::move(event)});
}

}  // namespace kavrel_core
