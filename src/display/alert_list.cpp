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

ShownAlert* AlertList::push_front(quorvane_common::alerts::AlertRow row) {
  if (max_alerts_ == 0) return nullptr;
  if (slots_.size() < max_alerts_) {
    // Until the ring is full it has never wrapped: the oldest row is slot 0.
    slots_.push_back(ShownAlert{std::move(row), {}, false, next_serial_++});
    ++size_;
    return &slots_.back();
  }
  // The oldest entry's line buffer is kept for the new row's lines.
  ShownAlert& slot = slots_[oldest_];
  slot.row = std::move(row);
  slot.watched = false;
  slot.serial = next_serial_++;
  oldest_ = (oldest_ + 1) % slots_.size();
  return &slot;
}

}  // namespace kavrel_tui
