#pragma once
// The help view: every key of the view it was opened from, the quit keys first,
// laid out in as many columns as fit the width.
#include <cstddef>
#include <string>
#include <vector>

#include "display/theme.hpp"

namespace kavrel_tui {

enum class HelpFor : unsigned char { Table, Detail };

// Lines in the theme's styles, at most `width` columns wide.
std::vector<std::string> help_lines(HelpFor view, std::size_t width, const Theme& theme);

}  // namespace kavrel_tui
