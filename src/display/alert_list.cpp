#include "display/alert_list.hpp"

#include <algorithm>

namespace kavrel_tui {
namespace {

// A cap from the settings is not trusted to fit in memory: beyond this many rows
// the storage grows as rows arrive instead of being taken up front.
constexpr std::size_t reserve_limit = 10'000;

}  // namespace

AlertList::AlertList(std::size_t max_alerts) : max_alerts_(max_alerts) {
  slots_.reserve(std::min(max_alerts, reserve_limit));
}

void AlertList::push_front(quorvane_common::alerts::AlertRow row) {
  if (max_alerts_ == 0) return;
  if (slots_.size() < max_alerts_) {
    // Until the ring is full it has never wrapped: the oldest row is slot 0.
    slots_.push_back(std::move(row));
    ++size_;
    return;
  }
  slots_[oldest_] = std::move(row);
  oldest_ = (oldest_ + 1) % slots_.size();
}

std::size_t AlertList::slot_of(std::size_t i) const { return (oldest_ + size_ - 1 - i) % slots_.size(); }

quorvane_common::alerts::AlertRow& AlertList::operator[](std::size_t i) { return slots_[slot_of(i)]; }

const quorvane_common::alerts::AlertRow& AlertList::operator[](std::size_t i) const { return slots_[slot_of(i)]; }

}  // namespace kavrel_tui
