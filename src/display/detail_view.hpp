#pragma once
// The detail view of one alert: every member of its row that has a value, under
// plain labels and in the table's number formats, then the articles of the
// newest news context for its symbol. Lines are text in the theme's styles, at most `width`
// columns wide; long values wrap under their label.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_row.hpp"
#include "alerts/news_context.hpp"
#include "display/theme.hpp"

namespace kavrel_tui {

std::vector<std::string> detail_lines(const quorvane_common::alerts::AlertRow& row,
                                      const quorvane_common::alerts::NewsContext* news, bool watched,
                                      std::size_t width, const Theme& theme);

// Text broken between words into lines at most `width` columns wide; a word
// wider than a line is cut.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

}  // namespace kavrel_tui
