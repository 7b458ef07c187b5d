#include "display/cells.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <iterator>

#include "display/columns.hpp"
#include "display/text.hpp"
#include "platform/calendar.hpp"

namespace kavrel_tui {
namespace {

constexpr std::string_view breaking_news_fallback = "Breaking news available";

void append_styled(std::string& out, std::string_view style, std::string_view text, const Theme& theme) {
  out += style;
  out += text;
  out += theme.reset;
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

std::string column_header_text(const columns::Layout& layout) {
  std::string text;
  for (std::size_t i = 0; i < columns::count; ++i) {
    const auto id = static_cast<columns::Id>(i);
    if (!layout.shown(id)) continue;
    const columns::Column& column = columns::table[id];
    text.append(layout.gap(id), ' ');
    if (column.align == columns::Align::Left) {
      append_left_in(text, column.title, layout.width(id));
    } else {
      append_right_in(text, column.title, layout.width(id));
    }
  }
  return text;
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

std::string float_cell(const std::optional<std::string>& float_display, std::size_t width) {
  std::string_view text = float_display ? std::string_view(*float_display) : "--";
  if (width < columns::width(columns::Float)) text = text.substr(0, text.find('('));
  std::string cell;
  append_right_in(cell, text, width);
  return cell;
}

std::string reverse_split_cell(const std::optional<Instant>& reverse_split_date) {
  return reverse_split_date ? utc_month_day_text(*reverse_split_date)
                            : std::string(columns::width(columns::ReverseSplit), ' ');
}

std::string bar_time_cell(const std::optional<Instant>& bar_timestamp) {
  return bar_timestamp ? local_time_text(*bar_timestamp) : std::string(columns::width(columns::BarTime), '-');
}

std::string news_cell(bool has_breaking_news, const std::vector<std::string>& keywords, std::size_t width) {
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

std::string headline_text(const std::optional<std::string>& news_headline, std::size_t width) {
  return shorten(news_headline ? std::string_view(*news_headline) : breaking_news_fallback, width);
}

std::string company_text(const AlertRow& row, std::size_t width) {
  const std::size_t extra = width > columns::detail_width ? width - columns::detail_width : 0;
  const std::string name = row.company_name ? shorten(*row.company_name, 30 + extra / 2) : "--";
  std::string sector;
  if (row.sector && row.industry) {
    sector = shorten(*row.sector + "/" + *row.industry, 35 + extra - extra / 2);
  } else if (row.sector || row.industry) {
    sector = row.sector ? *row.sector : *row.industry;
  } else {
    sector = "--";
  }
  const std::string_view source = row.data_source ? std::string_view(*row.data_source) : "--";
  return shorten(fmt::format("{} | {} | {}", name, sector, source), width);
}

namespace {

void append_cell(std::string& out, const AlertRow& row, columns::Id id, std::size_t width, const Theme& theme,
                 bool marked) {
  switch (id) {
    case columns::Time: append_styled(out, theme.dim, time_cell(row.timestamp), theme); break;
    case columns::Code: append_styled(out, theme.of_type(row.alert_type), code_cell(row.alert_type_code), theme); break;
    case columns::Symbol:
      out += theme.of_tier(row.tier);
      if (marked) out += theme.mark;
      append_left_in(out, row.symbol, width);
      out += theme.reset;
      break;
    case columns::Price: out += price_cell(row.price); break;
    case columns::Move: out += move_cell(row.move_percent); break;
    case columns::Volume: out += volume_cell(row.volume_display, row.volume_ratio); break;
    case columns::Country: out += country_cell(row.country); break;
    case columns::Float: out += float_cell(row.float_display, width); break;
    case columns::ReverseSplit: out += reverse_split_cell(row.reverse_split_date); break;
    case columns::Tier:
      out += theme.of_tier(row.tier);
      append_left_in(out, row.tier_display, width);
      out += theme.reset;
      break;
    case columns::BarTime: append_styled(out, theme.dim, bar_time_cell(row.bar_timestamp), theme); break;
    case columns::News: out += news_cell(row.has_breaking_news, row.breaking_news_keywords.texts(), width); break;
    case columns::count: break;
  }
}

}  // namespace

void append_main_line(std::string& out, const AlertRow& row, const Theme& theme, const columns::Layout& layout,
                      bool marked) {
  for (std::size_t i = 0; i < columns::count; ++i) {
    const auto id = static_cast<columns::Id>(i);
    if (!layout.shown(id)) continue;
    out.append(layout.gap(id), ' ');
    append_cell(out, row, id, layout.width(id), theme, marked);
  }
}

void append_detail_line(std::string& out, const AlertRow& row, const Theme& theme, const columns::Layout& layout) {
  if (row.has_breaking_news) {
    out.append(layout.detail_indent(), ' ');
    out += theme.of_sentiment(row.news_sentiment);
    out += ">> ";
    append_left_in(out, headline_text(row.news_headline, layout.headline_width()), layout.headline_width());
    out += theme.reset;
  } else {
    out += theme.dim;
    out.append(layout.detail_indent(), ' ');
    append_left_in(out, company_text(row, layout.detail_width()), layout.detail_width());
    out += theme.reset;
  }
}

}  // namespace kavrel_tui
