/*
 * Keeps items in a ring until a receive asks for them, or hands an item straight to the receive
 * already waiting. One mutex guards both, and a waiter exists only while the ring is empty:
 * start_receive pops before it waits, and send pushes only when nobody waits. Whoever takes the
 * waiter out, a send or a cancellation, completes it, so a receive completes once. EventSender
 * copies share an End, whose destructor sends the closing empty item.
 */
#include "alert_channel.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <algorithm>

namespace kavrel_core {
namespace asio = boost::asio;

namespace {

constexpr std::size_t first_ring_size = 16;
// A ring grown this large by a burst is let go once the burst is taken.
constexpr std::size_t kept_ring_size = 1024;

// Runs on the receiver's executor: the slot may only be cleared there.
auto completion(AlertChannel::ReceiveHandler handler, boost::system::error_code error, ChannelItem item) {
  return [handler = std::move(handler), error, item = std::move(item)]() mutable {
    asio::get_associated_cancellation_slot(handler).clear();
    std::move(handler)(error, std::move(item));
  };
}

}  // namespace

AlertChannel::AlertChannel(asio::any_io_executor executor) : executor_(std::move(executor)) {}

AlertChannel::~AlertChannel() {
  // A receive still waiting is dropped, as when its context goes away; its slot
  // must not call into this channel afterwards.
  if (waiter_) asio::get_associated_cancellation_slot(waiter_->handler).clear();
}

void AlertChannel::send(ChannelItem item) {
  std::unique_lock lock(mutex_);
  if (!waiter_) {
    push(std::move(item));
    return;
  }
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  // Unlocked first, because dispatch may run the handler right here and the handler may use this
  // channel again.
  lock.unlock();
  // Read before the move below, which leaves item empty and would make every event look like the
  // end.
  const bool end = !item;
  auto complete = completion(std::move(waiter.handler), {}, std::move(item));
  if (end) {
    asio::post(waiter.work, std::move(complete));
  } else {
    asio::dispatch(waiter.work, std::move(complete));
  }
}

bool AlertChannel::take(ChannelItem& item) {
  std::lock_guard lock(mutex_);
  return pop(item);
}

bool AlertChannel::pop(ChannelItem& item) {
  if (size_ == 0) return false;
  item = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --size_;
  // Capacities double from 16, so a ring of 1024 is kept and one of 2048 is freed once empty.
  if (size_ == 0 && ring_.size() > kept_ring_size) {
    ring_ = std::vector<ChannelItem>();
    head_ = 0;
  }
  return true;
}

void AlertChannel::push(ChannelItem item) {
  if (size_ == ring_.size()) {
    // Growing unrolls the ring so the oldest item lands at index 0: with 16 slots and head_ at 5,
    // slots 5 to 15 and then 0 to 4 fill the first 16 of 32. On the first push size_ is 0, so the
    // loop and its modulo by zero never run.
    std::vector<ChannelItem> grown(std::max(first_ring_size, 2 * ring_.size()));
    for (std::size_t i = 0; i < size_; ++i) grown[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_ = std::move(grown);
    head_ = 0;
  }
  ring_[(head_ + size_) % ring_.size()] = std::move(item);
  ++size_;
}

void AlertChannel::start_receive(ReceiveHandler handler, asio::any_io_executor executor) {
  asio::any_io_executor work = asio::prefer(std::move(executor), asio::execution::outstanding_work.tracked);
  std::lock_guard lock(mutex_);
  if (ChannelItem item; pop(item)) {
    // Never completes inside the call that started it.
    asio::post(work, completion(std::move(handler), {}, std::move(item)));
    return;
  }
  // Fetched before the handler moves into the waiter.
  auto slot = asio::get_associated_cancellation_slot(handler);
  waiter_.emplace(Waiter{std::move(handler), std::move(work)});
  if (slot.is_connected()) slot.assign([this](asio::cancellation_type) { cancel_receive(); });
}

void AlertChannel::cancel_receive() {
  std::unique_lock lock(mutex_);
  // A send got there first, so the receive completes with its item and the cancellation has no
  // effect.
  if (!waiter_) return;
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  lock.unlock();
  asio::post(waiter.work, completion(std::move(waiter.handler), asio::error::operation_aborted, ChannelItem{}));
}

std::shared_ptr<AlertChannel> make_alert_channel(const asio::any_io_executor& executor) {
  return std::make_shared<AlertChannel>(executor);
}

struct EventSender::End {
  explicit End(std::shared_ptr<AlertChannel> c) : channel(std::move(c)) {}
  End(const End&) = delete;
  End& operator=(const End&) = delete;
  // The channel member outlives this body, so the channel still exists for the last send.
  ~End() { channel->send(ChannelItem{}); }
  std::shared_ptr<AlertChannel> channel;
};

EventSender::EventSender(std::shared_ptr<AlertChannel> channel) : end_(std::make_shared<End>(std::move(channel))) {}

void EventSender::send_item(ChannelItem item) const { end_->channel->send(std::move(item)); }

}  // namespace kavrel_core
