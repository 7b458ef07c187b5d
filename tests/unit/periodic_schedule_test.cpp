#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "periodic_schedule.hpp"

namespace {

using namespace std::chrono_literals;
using kavrel_core::next_tick;
using kavrel_core::saturating_add;
using TimePoint = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(PeriodicSchedule, MissedTicksAreSkippedNotMadeUp) {
  const std::chrono::steady_clock::time_point first{1000s};
  struct Case {
    std::chrono::seconds now_after_first;
    std::chrono::seconds next_after_first;
  };
  const std::vector<Case> cases = {
      {-5s, 0s},      // not yet started: the first tick
      {0s, 300s},     // the first check has just run
      {12s, 300s},    // a check took 12 s
      {300s, 600s},   // exactly on a tick that has just been served
      {650s, 900s},   // a check overran one period: tick 600 is skipped
      {1799s, 1800s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_tick(first, first + c.now_after_first, 300s), first + c.next_after_first)
        << c.now_after_first.count();
  }
}

// A redraw period from the settings may be up to 2^63 - 1 ms, far beyond what a
// steady_clock time point (nanoseconds) can hold: the deadline stops at the
// clock's last instant instead of wrapping round into the past.
TEST(PeriodicSchedule, DeadlinesSaturateAtTheClocksLastInstant) {
  constexpr auto max = TimePoint::max();
  constexpr std::int64_t longest_ms = std::numeric_limits<std::int64_t>::max() / 1'000'000;  // 9,223,372,036,854
  const TimePoint now{std::chrono::hours(24 * 365)};
  const TimePoint before_epoch{-std::chrono::hours(1)};
  struct Case {
    const char* name;
    TimePoint deadline;
    milliseconds period;
    TimePoint expected;
  };
  const std::vector<Case> cases = {
      {"an ordinary period", now, milliseconds(500), now + milliseconds(500)},
      {"the default", TimePoint{}, milliseconds(500), TimePoint{milliseconds(500)}},
      {"just representable from zero", TimePoint{}, milliseconds(longest_ms), TimePoint{milliseconds(longest_ms)}},
      {"just too long for the clock", TimePoint{}, milliseconds(longest_ms + 1), max},
      {"the largest setting", now, milliseconds(std::numeric_limits<std::int64_t>::max()), max},
      {"9.3e12 ms", now, milliseconds(9'300'000'000'000), max},
      {"fits from zero, not from now", now, milliseconds(longest_ms), max},
      {"already at the end", max, milliseconds(1), max},
      {"one tick short of the end", max - nanoseconds(1), milliseconds(1), max},
      {"exactly to the end", max - milliseconds(2), milliseconds(2), max},
      {"a deadline before the clock's epoch", before_epoch, milliseconds(longest_ms), before_epoch + milliseconds(longest_ms)},
  };
  for (const auto& c : cases) {
    const TimePoint next = saturating_add(c.deadline, c.period);
    EXPECT_EQ(next, c.expected) << c.name;
    EXPECT_GE(next, c.deadline) << c.name << ": never earlier than the deadline it follows";
  }
  static_assert(saturating_add(TimePoint{}, std::chrono::seconds(1)) == TimePoint{std::chrono::seconds(1)});
}

TEST(PeriodicSchedule, APeriodTooLongForTheClockNeverComesRound) {
  const TimePoint first{std::chrono::hours(1)};
  const auto longest = TimePoint::duration::max();
  EXPECT_EQ(next_tick(first, first, longest), TimePoint::max());
  EXPECT_EQ(next_tick(first, first + std::chrono::hours(1000), longest), TimePoint::max());
  EXPECT_EQ(next_tick(first, first - std::chrono::seconds(1), longest), first);
}

}  // namespace
