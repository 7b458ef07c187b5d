#include "display/cells.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <iterator>

#include "display/colours.hpp"
#include "display/columns.hpp"
#include "display/text.hpp"
#include "platform/calendar.hpp"

namespace kavrel_tui {
namespace {

constexpr std::string_view breaking_news_fallback = "Breaking news available";

void append_coloured(std::string& out, std::string_view colour, std::string_view text) {
  out += colour;
  out += text;
  out += colour::reset;
}

// A figure right-aligned in `width` columns. Every alert draws several: the format
// is compiled, and the figure is padded here rather than by fmt, which would count
// the padded text's code points.
template <class CompiledFormat, class... Args>
std::string figure_cell(std::size_t width, const CompiledFormat& format, const Args&... args) {
  fmt::memory_buffer figure;
  fmt::format_to(std::back_inserter(figure), format, args...);
  std::string cell;
  append_right_in(cell, std::string_view(figure.data(), figure.size()), width);
  return cell;
}

}  // namespace

std::string_view column_header_text() {
  static const std::string header = [] {
    std::string text;
    for (const auto& column : columns::table) {
      text.append(column.gap, ' ');
      if (column.align == columns::Align::Left) {
        append_left_in(text, column.title, column.width);
      } else {
        append_right_in(text, column.title, column.width);
      }
    }
    return text;
  }();
  return header;
}

std::string local_time_text(Instant instant) {
  const std::time_t time = instant.unix_seconds;
  const std::optional<std::tm> calendar = quorvane_common::local_calendar_time(time);
  if (!calendar) return "--:--:--";
  const std::tm& local = *calendar;
  // A leap second is drawn as the second after the :59 it extends, 23:59:60.
  return fmt::format(FMT_COMPILE("{:02}:{:02}:{:02}"), local.tm_hour, local.tm_min,
                     local.tm_sec + instant.is_leap_second());
}

std::string utc_month_day_text(Instant instant) {
  // A leap second is the last second of its day.
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(instant.posix_second())};
  return fmt::format(FMT_COMPILE("{:02}/{:02}"), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string time_cell(Instant timestamp) { return "(" + local_time_text(timestamp) + ")"; }

std::string code_cell(char32_t code) {
  std::string text;
  if (is_printable_code_point(code)) {
    append_utf8(text, code);
  } else {
    text = replacement_character;
  }
  // A zero-width code still fills its column.
  if (display_width(text) == 0) text += ' ';
  return text;
}

std::string price_cell(double price) { return figure_cell(columns::width(columns::Price), FMT_COMPILE("${:.2f}"), price); }

std::string move_cell(double move_percent) {
  return figure_cell(columns::width(columns::Move), FMT_COMPILE("{:+.2f}%"), move_percent);
}

std::string ratio_text(double volume_ratio) {
  if (volume_ratio < 999.95) return fmt::format(FMT_COMPILE("{:.1f}"), volume_ratio);
  return ">999";
}

std::string volume_cell(std::string_view volume_display, double volume_ratio) {
  std::string cell;
  append_right_in(cell, volume_display, columns::volume_text_width);
  cell += '(';
  append_right_in(cell, ratio_text(volume_ratio), columns::ratio_width);
  cell += "x)";
  return cell;
}

std::string country_cell(const std::optional<std::string>& country) {
  std::string cell;
  append_right_in(cell, country ? std::string_view(*country) : "---", columns::width(columns::Country));
  return cell;
}

std::string float_cell(const std::optional<std::string>& float_display) {
  std::string cell;
  append_right_in(cell, float_display ? std::string_view(*float_display) : "--",
                  columns::width(columns::Float));
  return cell;
}

std::string reverse_split_cell(const std::optional<Instant>& reverse_split_date) {
  return reverse_split_date ? utc_month_day_text(*reverse_split_date)
                            : std::string(columns::width(columns::ReverseSplit), ' ');
}

std::string bar_time_cell(const std::optional<Instant>& bar_timestamp) {
  return bar_timestamp ? local_time_text(*bar_timestamp) : std::string(columns::width(columns::BarTime), '-');
}

std::string news_cell(bool has_breaking_news, const std::vector<std::string>& keywords) {
  constexpr std::size_t width = columns::width(columns::News);
  if (!has_breaking_news || keywords.empty()) return std::string(width, ' ');
  const std::string joined = fmt::format("{}", fmt::join(keywords, ","));
  std::string cell;
  if (joined.size() > width) {
    const std::string cut = std::string(first_columns(joined, width - 3)) + "...";
    append_left_in(cell, first_columns(cut, width), width);
  } else {
    append_left_in(cell, joined, width);
  }
  return cell;
}

std::string headline_text(const std::optional<std::string>& news_headline) {
  return shorten(news_headline ? std::string_view(*news_headline) : breaking_news_fallback, columns::headline_width);
}

std::string_view sentiment_colour(const std::optional<float>& news_sentiment) {
  if (news_sentiment && *news_sentiment >= 0.7f) return colour::green;
  if (news_sentiment && *news_sentiment <= -0.7f) return colour::red;
  return colour::yellow;
}

std::string company_text(const AlertRow& row) {
  const std::string name = row.company_name ? shorten(*row.company_name, 30) : "--";
  std::string sector;
  if (row.sector && row.industry) {
    sector = shorten(*row.sector + "/" + *row.industry, 35);
  } else if (row.sector || row.industry) {
    sector = row.sector ? *row.sector : *row.industry;
  } else {
    sector = "--";
  }
  const std::string_view source = row.data_source ? std::string_view(*row.data_source) : "--";
  return shorten(fmt::format("{} | {} | {}", name, sector, source), columns::detail_width);
}

void append_main_line(std::string& out, const AlertRow& row, bool marked) {
  append_coloured(out, colour::dim, time_cell(row.timestamp));
  out.append(columns::table[columns::Code].gap, ' ');
  append_coloured(out, colour::of_type(row.alert_type), code_cell(row.alert_type_code));
  out += ' ';
  out += colour::of_tier(row.tier);
  if (marked) out += colour::reverse;
  append_left_in(out, row.symbol, columns::width(columns::Symbol));
  out += colour::reset;
  out += ' ';
  out += price_cell(row.price);
  out += ' ';
  out += move_cell(row.move_percent);
  out += ' ';
  out += volume_cell(row.volume_display, row.volume_ratio);
  out += ' ';
  out += country_cell(row.country);
  out += ' ';
  out += float_cell(row.float_display);
  out += ' ';
  out += reverse_split_cell(row.reverse_split_date);
  out += ' ';
  out += colour::of_tier(row.tier);
  append_left_in(out, row.tier_display, columns::width(columns::Tier));
  out += colour::reset;
  out += ' ';
  append_coloured(out, colour::dim, bar_time_cell(row.bar_timestamp));
  out += ' ';
  out += news_cell(row.has_breaking_news, row.breaking_news_keywords.texts());
}

void append_detail_line(std::string& out, const AlertRow& row) {
  if (row.has_breaking_news) {
    out.append(columns::detail_indent, ' ');
    out += sentiment_colour(row.news_sentiment);
    out += ">> ";
    append_left_in(out, headline_text(row.news_headline), columns::headline_width);
    out += colour::reset;
  } else {
    out += colour::dim;
    out.append(columns::detail_indent, ' ');
    append_left_in(out, company_text(row), columns::detail_width);
    out += colour::reset;
  }
}

}  // namespace kavrel_tui
