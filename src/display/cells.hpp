#pragma once
// The text of every cell of the table: the column header, the main line of an
// alert and its detail line. Lines are 99 columns wide while every value fits
// its cell; a longer value is written whole and widens its own line.
// Row texts are expected to be printable already (see text.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_row.hpp"
#include "alerts/time.hpp"
#include "display/columns.hpp"
#include "display/theme.hpp"

namespace kavrel_tui {

using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::Instant;

// The column header of the columns shown, unstyled.
std::string column_header_text(const columns::Layout& layout = columns::full_layout);

// "%H:%M:%S" in the local time zone.
std::string local_time_text(Instant instant);
// "%m/%d" of the UTC date.
std::string utc_month_day_text(Instant instant);

std::string time_cell(Instant timestamp);
std::string code_cell(char32_t code);
std::string price_cell(double price);
std::string move_cell(double move_percent);
std::string ratio_text(double volume_ratio);
std::string volume_cell(std::string_view volume_display, double volume_ratio);
std::string country_cell(const std::optional<std::string>& country);
// Narrower than its column, the float leaves out its short percentage, "(13%)".
std::string float_cell(const std::optional<std::string>& float_display,
                       std::size_t width = columns::width(columns::Float));
std::string reverse_split_cell(const std::optional<Instant>& reverse_split_date);
std::string bar_time_cell(const std::optional<Instant>& bar_timestamp);
std::string news_cell(bool has_breaking_news, const std::vector<std::string>& keywords,
                      std::size_t width = columns::width(columns::News));

// The detail line's texts.
std::string headline_text(const std::optional<std::string>& news_headline,
                          std::size_t width = columns::headline_width);
// In a detail line wider than the table's own, the company's name and sector
// share the extra columns before they are shortened.
std::string company_text(const AlertRow& row, std::size_t width = columns::detail_width);

// Whole lines in the theme's styles, appended to `out` without frame or line end.
// A marked row shows its symbol in the theme's mark.
void append_main_line(std::string& out, const AlertRow& row, const Theme& theme,
                      const columns::Layout& layout = columns::full_layout, bool marked = false);
void append_detail_line(std::string& out, const AlertRow& row, const Theme& theme,
                        const columns::Layout& layout = columns::full_layout);

}  // namespace kavrel_tui
