#include "rabbitmq/delivery_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane_common::rabbitmq {

DeliveryStream::~DeliveryStream() {
  // First: the owner's handler may refer to what the owner destroys next.
  if (sink_) sink_->detach();
}

DeliveryStream& DeliveryStream::operator=(DeliveryStream&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_->detach();
    channel_ = std::move(other.channel_);
    sink_ = std::move(other.sink_);
  }
  return *this;
}

boost::asio::awaitable<StreamOutcome> DeliveryStream::ended() {
  auto [error, outcome] = co_await sink_->async_wait_end(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (error) co_return StreamError{error.message()};
  // A later wait learns the same.
  sink_->end(outcome);
  co_return outcome;
}

}  // namespace quorvane_common::rabbitmq
