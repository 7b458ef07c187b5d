#pragma once
// When the next tick of a periodic task is due. Deadlines never overflow: a
// period too long for the clock to count puts the next tick at the clock's last
// instant, which never comes, so no period can make a tick come early.
#include <chrono>
#include <ratio>

namespace kavrel_core {

// `deadline` + `period`, or the time point's largest value when the sum is
// beyond it. `period` must not be negative and must be a whole number of the
// time point's ticks (milliseconds or seconds onto a steady_clock time point).
template <class Clock, class Duration, class Rep, class Period>
constexpr std::chrono::time_point<Clock, Duration> saturating_add(std::chrono::time_point<Clock, Duration> deadline,
                                                                 std::chrono::duration<Rep, Period> period) {
  using TimePoint = std::chrono::time_point<Clock, Duration>;
  using Given = std::chrono::duration<Rep, Period>;
  static_assert(std::ratio_divide<Period, typename Duration::period>::den == 1,
                "the period must be a whole number of the clock's ticks");
  // The longest period the time point's duration can hold, in the period's own
  // unit: rounded down, so that it converts back without overflow.
  if (period > std::chrono::floor<Given>(Duration::max())) return TimePoint::max();
  const auto ticks = std::chrono::duration_cast<Duration>(period);
  if (deadline.time_since_epoch() >= Duration::zero() && ticks > TimePoint::max() - deadline) return TimePoint::max();
  return deadline + ticks;
}

// Ticks missed while the task was busy are skipped, not made up: the next tick is
// the first one still ahead.
inline std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point first,
                                                       std::chrono::steady_clock::time_point now,
                                                       std::chrono::steady_clock::duration period) {
  if (now < first) return first;
  // The last tick at or before now, which cannot overflow, then one period on.
  const auto last = first + (now - first) / period * period;
  return saturating_add(last, period);
}

}  // namespace kavrel_core
