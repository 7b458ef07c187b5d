#pragma once
// A made-up but realistic alert stream: a universe of traded symbols whose prices
// and volumes move from alert to alert, all seven alert types, quality tiers with
// fitting recommendations, breaking news, news contexts, and bursts of alerts as
// at the market open.
#include <cstdint>
#include <optional>

#include "alerts/time.hpp"
#include "message_source.hpp"

namespace kavrel_feed {

struct SyntheticOptions {
  std::uint64_t seed = 1;
  bool bursts = true;
  // Set: a simulated clock starting here (reproducible output); unset: the real clock.
  std::optional<quorvane_common::alerts::Instant> start;
};

// Each call makes an independent stream from the same seed.
SourceFactory make_synthetic_sources(SyntheticOptions options);

}  // namespace kavrel_feed
