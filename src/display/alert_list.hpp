#pragma once
// The shown alerts, newest first, never more than the cap. A ring over storage
// taken once: when full, the newest row takes the place of the oldest.
#include <cstddef>
#include <vector>

#include "alerts/alert_row.hpp"

namespace kavrel_tui {

class AlertList {
 public:
  explicit AlertList(std::size_t max_alerts);

  // Inserts at the front and drops the oldest row beyond the cap.
  void push_front(quorvane_common::alerts::AlertRow row);

  std::size_t size() const { return size_; }
  // The i-th newest row, 0 being the newest.
  quorvane_common::alerts::AlertRow& operator[](std::size_t i);
  const quorvane_common::alerts::AlertRow& operator[](std::size_t i) const;

 private:
  std::size_t slot_of(std::size_t i) const;

  std::size_t max_alerts_;
  std::vector<quorvane_common::alerts::AlertRow> slots_;  // oldest at oldest_, wrapping
  std::size_t oldest_ = 0;
  std::size_t size_ = 0;
};

}  // namespace kavrel_tui
