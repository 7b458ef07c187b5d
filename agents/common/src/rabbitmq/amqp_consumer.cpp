#include "rabbitmq/amqp_consumer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane_common::rabbitmq {

Settlement ConsumerCore::decide(std::string_view body) {
  std::lock_guard lock(mutex_);
  return handler_.decide ? handler_.decide(body) : Settlement::Leave;
}

void ConsumerCore::ack_failed(const std::string& error) {
  std::lock_guard lock(mutex_);
  if (handler_.ack_failed) handler_.ack_failed(error);
}

void ConsumerCore::detach() {
  DeliveryHandler gone;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  std::swap(gone, handler_);
}

AmqpConsumer::~AmqpConsumer() {
  // First: the owner's handler may refer to what the owner destroys next.
  if (core_) core_->detach();
}

AmqpConsumer& AmqpConsumer::operator=(AmqpConsumer&& other) noexcept {
  if (this != &other) {
    if (core_) core_->detach();
    channel_ = std::move(other.channel_);
    core_ = std::move(other.core_);
  }
  return *this;
}

boost::asio::awaitable<StreamOutcome> AmqpConsumer::ended() {
  auto [error, outcome] = co_await core_->async_wait_end(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (error) co_return StreamError{error.message()};
  // A later wait learns the same.
  core_->end(outcome);
  co_return outcome;
}

}  // namespace quorvane_common::rabbitmq
