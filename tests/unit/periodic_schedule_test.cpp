#include <gtest/gtest.h>

#include "periodic_schedule.hpp"

namespace {

using namespace std::chrono_literals;
using kavrel_core::next_tick;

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

}  // namespace
