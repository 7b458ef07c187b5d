#pragma once
// When the next tick of a periodic task is due. Ticks missed while the task was
// busy are skipped, not made up: the next tick is the first one still ahead.
#include <chrono>

namespace kavrel_core {

inline std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point first,
                                                       std::chrono::steady_clock::time_point now,
                                                       std::chrono::steady_clock::duration period) {
  if (now < first) return first;
  return first + ((now - first) / period + 1) * period;
}

}  // namespace kavrel_core
