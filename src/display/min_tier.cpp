#include "display/min_tier.hpp"

namespace kavrel_tui {

quorvane_common::alerts::QualityTier parse_min_tier(std::string_view text) {
  using quorvane_common::alerts::QualityTier;
  if (text == "A" || text == "a") return QualityTier::A;
  if (text == "B" || text == "b") return QualityTier::B;
  return QualityTier::C;
}

}  // namespace kavrel_tui
