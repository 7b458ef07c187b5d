#pragma once
// The minimum tier text of the settings ("A", "b", ...) as a tier.
#include <string_view>

#include "alerts/enums.hpp"

namespace kavrel_tui {

// Case-insensitive "A" gives A and "B" gives B; any other text gives C, which
// lets every alert through.
quorvane_common::alerts::QualityTier parse_min_tier(std::string_view text);

}  // namespace kavrel_tui
