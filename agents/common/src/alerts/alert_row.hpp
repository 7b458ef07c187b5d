#pragma once
// One alert as the screen shows it: the figures reduced to display values, with
// labels, move figures and number texts worked out. The streaming transports
// receive rows ready-made; RabbitMQ alerts are converted (see convert.hpp).
#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alerts/enums.hpp"
#include "json/traits.hpp"
#include "alerts/shared_texts.hpp"
#include "alerts/time.hpp"

namespace quorvane_common::alerts {

struct AlertRow {
  Instant timestamp;  // shown in local time
  std::optional<Instant> bar_timestamp;
  std::string symbol;
  AlertType alert_type = AlertType::HodBreak;
  char32_t alert_type_code = U'H';  // a JSON string of exactly one character
  std::string alert_type_display;
  double price = 0;
  double move_amount = 0;
  double move_percent = 0;
  std::int64_t volume = 0;
  std::string volume_display;
  double volume_ratio = 0;
  QualityTier tier = QualityTier::C;
  std::string tier_display;
  std::string details;
  std::optional<std::string> country;
  std::optional<std::string> float_display;
  std::optional<std::int64_t> float_shares;
  std::optional<double> short_percent;
  std::optional<Instant> reverse_split_date;  // shown as its UTC date
  std::optional<std::string> market_cap_display;
  std::optional<std::string> company_name;
  std::optional<std::string> sector;
  std::optional<std::string> industry;
  std::optional<std::string> data_source;
  TradeRecommendation recommendation = TradeRecommendation::Pass;
  double confidence_score = 0;
  std::optional<double> historical_win_rate;
  std::optional<std::int32_t> sample_size;
  std::vector<std::string> reasoning;
  std::vector<std::string> reversal_signals;        // absent gives empty
  SharedTexts breaking_news_keywords;  // absent gives empty; a news context's list is shared by its rows
  bool has_breaking_news = false;      // absent gives false
  std::optional<float> news_sentiment;
  std::optional<std::string> latest_news_ts;  // RFC 3339 text, kept as received
  std::optional<std::string> news_headline;
  std::optional<std::string> subscription_type;
  std::optional<std::uint32_t> break_count;
  std::optional<double> acceleration_ratio;
  std::optional<double> break_velocity;
  std::optional<double> move_from_close;
  bool operator==(const AlertRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(AlertRow, (),
                      (timestamp, bar_timestamp, symbol, alert_type, alert_type_code, alert_type_display, price,
                       move_amount, move_percent, volume, volume_display, volume_ratio, tier, tier_display, details,
                       country, float_display, float_shares, short_percent, reverse_split_date, market_cap_display,
                       company_name, sector, industry, data_source, recommendation, confidence_score,
                       historical_win_rate, sample_size, reasoning, reversal_signals, breaking_news_keywords,
                       has_breaking_news, news_sentiment, latest_news_ts, news_headline, subscription_type,
                       break_count, acceleration_ratio, break_velocity, move_from_close))

inline constexpr std::string_view alert_row_defaults[] = {"reversal_signals", "breaking_news_keywords", "has_breaking_news"};

}  // namespace quorvane_common::alerts

namespace quorvane_common::json {
template <>
inline constexpr std::span<const std::string_view> absent_defaults<alerts::AlertRow> = alerts::alert_row_defaults;
template <>
inline constexpr std::string_view record_name<alerts::AlertRow> = "AlertRow";
}  // namespace quorvane_common::json
