#pragma once
#include <string_view>

namespace kavrel_tui {

inline constexpr std::string_view program_name = "kavrel";
inline constexpr std::string_view version_text = "0.5.27 (3911ec38)";

}  // namespace kavrel_tui
