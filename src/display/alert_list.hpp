#pragma once
// The shown alerts, newest first, never more than the cap. A ring over storage
// taken once: when full, the newest row takes the place of the oldest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "alerts/alert_row.hpp"

namespace kavrel_tui {

// A shown row and its drawn lines. The lines depend on the row alone, so they
// are drawn when the row arrives or changes and every frame only copies them.
struct ShownAlert {
  quorvane_common::alerts::AlertRow row;
  std::string lines;
  bool watched = false;  // on the watchlist: its symbol is marked
  std::uint64_t serial = 0;  // the order of arrival: each row's own, never reused
};

class AlertList {
 public:
  explicit AlertList(std::size_t max_alerts);

  // Inserts at the front and drops the oldest row beyond the cap. Returns the
  // new entry, whose lines are left for the caller to draw, or nullptr when the
  // cap is zero and nothing is kept.
  ShownAlert* push_front(quorvane_common::alerts::AlertRow row);

  std::size_t size() const { return size_; }
  // The next row takes the place of the oldest.
  bool full() const { return max_alerts_ > 0 && size_ == max_alerts_; }
  // The i-th newest entry, 0 being the newest.
  ShownAlert& entry(std::size_t i) { return slots_[slot_of(i)]; }
  const ShownAlert& entry(std::size_t i) const { return slots_[slot_of(i)]; }
  const quorvane_common::alerts::AlertRow& operator[](std::size_t i) const { return entry(i).row; }

  // The entry of a row by its serial; nullptr once it has left the list.
  const ShownAlert* find(std::uint64_t serial) const {
    return serial < next_serial_ && next_serial_ - serial <= size_ ? &entry(next_serial_ - 1 - serial) : nullptr;
  }
  ShownAlert* find(std::uint64_t serial) {
    return const_cast<ShownAlert*>(std::as_const(*this).find(serial));
  }
  // The serial of the oldest row kept; that of the next row when none is.
  std::uint64_t oldest_serial() const { return next_serial_ - size_; }

 private:
  std::size_t slot_of(std::size_t i) const { return (oldest_ + size_ - 1 - i) % slots_.size(); }

  std::size_t max_alerts_;
  std::vector<ShownAlert> slots_;  // oldest at oldest_, wrapping
  std::size_t oldest_ = 0;
  std::size_t size_ = 0;
  std::uint64_t next_serial_ = 0;
};

}  // namespace kavrel_tui
