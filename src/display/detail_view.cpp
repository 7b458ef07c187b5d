/*
 * Turns one alert row, with an optional news context, into the styled text lines of its detail
 * view. detail_lines formats the values in display order and hands each to a Lines builder, which
 * wraps it through wrap_text, puts the label before the first piece and collects the results.
 * Optional values that are absent leave no line. Wrapping comes before styling, so escape
 * sequences never count towards a line's width.
 */
#include "display/detail_view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "alerts/rfc3339.hpp"
#include "display/cells.hpp"
#include "display/text.hpp"

namespace kavrel_tui {
namespace {

using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::NewsContext;
using quorvane_common::alerts::TradeRecommendation;

// The longest labels used below have 14 characters, so at least two spaces separate a label from
// its value.
constexpr std::size_t label_width = 16;

std::string_view recommendation_style(TradeRecommendation recommendation, const Theme& theme) {
  switch (recommendation) {
    case TradeRecommendation::Take: return theme.up;
    case TradeRecommendation::Caution: return theme.caution;
    case TradeRecommendation::Pass: return theme.down;
  }
  // Reached by a value that matches no case; it gets the caution style.
  return theme.caution;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    // The test is on the text so far, not the position, so empty texts at the front add no
    // separator.
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

// Fractions of one, as the service scores them, shown as percentages.
std::string percent_of_fraction(double fraction, int decimals) { return fmt::format("{:.{}f}%", fraction * 100, decimals); }

class Lines {
 public:
  // At least 24 columns, 16 for the label and 8 for the value, even when the caller asks for
  // fewer. This also keeps the unsigned width_ - label_width from wrapping round to a huge number.
  Lines(std::size_t width, const Theme& theme) : width_(std::max(width, label_width + 8)), theme_(theme) {}

  // A label and its value, which wraps under the value's column; `style` for the value.
  void add(std::string_view label, std::string_view value, std::string_view style = {}) {
    // Made printable before wrapping, so that the breaks are measured on the text that is shown.
    const std::string text = printable(value);
    const std::vector<std::string> wrapped = wrap_text(text, width_ - label_width);
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
      std::string line;
      if (i == 0) {
        line += theme_.dim;
        append_left_in(line, label, label_width);
        line += theme_.reset;
      } else {
        line.append(label_width, ' ');
      }
      // Each piece opens and closes the style itself, so every line can be drawn on its own
      // without colouring what follows it.
      if (!style.empty()) line += style;
      line += wrapped[i];
      if (!style.empty()) line += theme_.reset;
      lines_.push_back(std::move(line));
    }
  }
  template <class T>
  void add_if(std::string_view label, const std::optional<T>& value, auto format) {
    if (value) add(label, format(*value));
  }

  // Empties the builder, so it is the last call on it.
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  std::size_t width_;
  // Held by reference: the theme must outlive the builder.
  const Theme& theme_;
  std::vector<std::string> lines_;
};

// A time that doesn't parse is shown as it was received rather than dropped.
std::string local_news_time(const std::string& text) {
  quorvane_common::alerts::Instant instant{};
  if (!quorvane_common::alerts::parse_rfc3339(text, instant)) return text;
  return local_time_text(instant);
}

}  // namespace

// Fills lines greedily, and runs of spaces count as one break. With width 4, "ab cdefgh" gives
// "ab", "cdef" and "gh": the long word first ends the current line, then is cut at the edge, and
// its rest stays open for the next word.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  // At width 0 no word would ever fit, so one column is the least.
  width = std::max<std::size_t>(width, 1);
  std::string line;
  const auto flush = [&] {
    lines.push_back(std::move(line));
    line.clear();
  };
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    at = end;
    while (!word.empty()) {
      const std::size_t used = display_width(line);
      const std::size_t gap = line.empty() ? 0 : 1;
      if (used + gap + display_width(word) <= width) {
        if (gap) line += ' ';
        line += word;
        break;
      }
      if (!line.empty()) {
        flush();
        continue;
      }
      // A word wider than a whole line is cut where it reaches the edge.
      std::string_view part = first_columns(word, width);
      // The word must shrink on every pass, or the loop would not end.
      if (part.empty()) part = word.substr(0, 1);
      line = std::string(part);
      word.remove_prefix(part.size());
      flush();
    }
  }
  // Empty text still gives one empty line, so a label with an empty value is shown.
  if (!line.empty() || lines.empty()) flush();
  return lines;
}

std::vector<std::string> detail_lines(const AlertRow& row, const NewsContext* news, bool watched, std::size_t width,
                                      const Theme& theme) {
  Lines lines(width, theme);
  std::string verdict = std::string(quorvane_common::alerts::to_string(row.recommendation));
  lines.add("Recommendation", verdict, recommendation_style(row.recommendation, theme));
  // Confidence and win rate are fractions: 0.82 and 0.615 with 40 samples read "confidence 82%,
  // won 61.5% of 40 similar setups". The sample size appears only beside a win rate.
  std::string confidence = "confidence " + percent_of_fraction(row.confidence_score, 0);
  if (row.historical_win_rate) {
    confidence += ", won " + percent_of_fraction(*row.historical_win_rate, 1);
    if (row.sample_size) confidence += fmt::format(" of {} similar setups", *row.sample_size);
  }
  lines.add("Confidence", confidence);
  // Only the first reason carries the label; the others leave its column blank.
  for (std::size_t i = 0; i < row.reasoning.size(); ++i) lines.add(i == 0 ? "Reasoning" : "", "- " + row.reasoning[i]);

  std::string alert = fmt::format("{} {}, tier {}", row.symbol, row.alert_type_display, row.tier_display);
  if (!row.details.empty()) alert += ", " + row.details;
  if (watched) alert += ", on the watchlist";
  lines.add("Alert", alert, theme.of_type(row.alert_type));
  std::string times = local_time_text(row.timestamp);
  if (row.bar_timestamp) times += ", bar " + local_time_text(*row.bar_timestamp);
  lines.add("Time", times);
  // Unlike the confidence, the move is already in percent and isn't multiplied: 13.4 reads
  // "+13.40%", the sign being written for gains too.
  lines.add("Price", fmt::format("${:.2f}, move {:+.2f}% ({:+.2f})", row.price, row.move_percent, row.move_amount));
  lines.add("Volume", fmt::format("{} ({} shares), {}x relative", row.volume_display, row.volume, ratio_text(row.volume_ratio)));
  lines.add_if("Breaks", row.break_count, [](std::uint32_t count) { return fmt::format("{}", count); });
  lines.add_if("Acceleration", row.acceleration_ratio, [](double ratio) { return fmt::format("{:.1f}x", ratio); });
  lines.add_if("Break velocity", row.break_velocity, [](double velocity) { return fmt::format("{:.2f}", velocity); });
  lines.add_if("From close", row.move_from_close, [](double move) { return fmt::format("{:+.2f}%", move); });
  if (!row.reversal_signals.empty()) lines.add("Reversal", joined(row.reversal_signals, ", "));

  const auto text = [](const std::string& value) { return value; };
  lines.add_if("Company", row.company_name, text);
  lines.add_if("Sector", row.sector, text);
  lines.add_if("Industry", row.industry, text);
  lines.add_if("Country", row.country, text);
  lines.add_if("Market cap", row.market_cap_display, text);
  if (row.float_display || row.float_shares) {
    std::string floated = row.float_display.value_or("");
    if (row.float_shares) floated += fmt::format("{}{} shares", floated.empty() ? "" : " (", *row.float_shares);
    if (row.float_shares && row.float_display) floated += ")";
    lines.add("Float", floated);
  }
  lines.add_if("Short interest", row.short_percent, [](double percent) { return fmt::format("{:.2f}%", percent); });
  lines.add_if("Reverse split", row.reverse_split_date,
               [](quorvane_common::alerts::Instant date) { return utc_month_day_text(date); });
  lines.add_if("Data source", row.data_source, text);
  lines.add_if("Subscription", row.subscription_type, text);

  // A headline is shown even without the breaking flag; the flag without a headline gives the
  // fixed text.
  if (row.has_breaking_news || row.news_headline) {
    lines.add("News", row.news_headline.value_or("Breaking news available"), theme.of_sentiment(row.news_sentiment));
  }
  if (!row.breaking_news_keywords.empty()) lines.add("Keywords", joined(row.breaking_news_keywords.texts(), ", "));
  lines.add_if("Sentiment", row.news_sentiment, [](float sentiment) { return fmt::format("{:+.2f}", sentiment); });
  lines.add_if("News time", row.latest_news_ts, local_news_time);

  // The news pointer may be null, which leaves out the articles.
  if (news) {
    for (std::size_t i = 0; i < news->articles.size(); ++i) {
      const auto& article = news->articles[i];
      std::string item = fmt::format("{} {} {}", article.provider, local_time_text(article.article_time), article.headline);
      if (!article.matched_keywords.empty()) item += " [" + joined(article.matched_keywords, ", ") + "]";
      lines.add(i == 0 ? "Articles" : "", item);
    }
  }
  return lines.take();
}

}  // namespace kavrel_tui
