/*
 * Rebuilds an evaluated alert from a display row: plain fields are copied, and the rest is
 * computed back from the row's price, move and texts. evaluated_from_row drives this and calls
 * details, which picks the record for the alert type and inverts that type's arithmetic. Nothing
 * here reports an error: a figure that is missing or can't be parsed is left unset or at its
 * default.
 */
#include "row_record.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "alerts/rfc3339.hpp"

namespace kavrel_feed {
namespace {

namespace alerts = quorvane_common::alerts;

// "$5M", "$58.7B", "$300K", "$12" as dollars.
std::optional<double> market_cap(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  double value = 0;
  char unit = 0;
  // The count of converted items tells the forms apart: "$58.7B" gives 2 and becomes 58.7 * 1e9,
  // "$12" gives 1 and stays 12, and a text without the leading dollar sign gives less than 1 and
  // so no value.
  const int read = std::sscanf(text->c_str(), "$%lf%c", &value, &unit);
  if (read < 1) return std::nullopt;
  if (read == 1) return value;
  switch (unit) {
    case 'B': return value * 1e9;
    case 'M': return value * 1e6;
    case 'K': return value * 1e3;
    default: return value;
  }
}

// The first break, as many seconds before the alert as the breaks per minute say.
std::optional<alerts::Instant> first_break(const alerts::AlertRow& row) {
  // A velocity of zero or less gives no usable time span, and zero would also divide by zero
  // below.
  if (!row.break_velocity || !row.break_count || *row.break_velocity <= 0) return std::nullopt;
  // Six breaks at 3 per minute span 6 * 60 / 3 = 120 seconds, so the first break is put two
  // minutes before the alert. The fraction of a second is carried over unchanged.
  const auto seconds = static_cast<std::int64_t>(std::llround(*row.break_count * 60.0 / *row.break_velocity));
  return alerts::Instant(row.timestamp.unix_seconds - seconds, row.timestamp.subsecond_nanos());
}

alerts::SqueezeFigures squeeze(const alerts::AlertRow& row) {
  alerts::SqueezeFigures figures;
  // "apex 12b, 1.5% spread" gives 12 bars and 1.5 percent. If the text stops matching, the figures
  // not yet read keep their defaults.
  std::sscanf(row.details.c_str(), "apex %ub, %lf%% spread", &figures.apex_bars, &figures.spread_pct);
  figures.apex_price = row.price + row.move_amount;
  figures.apex_vs_vwap_pct = row.move_percent;
  figures.bar_timestamp = row.bar_timestamp;
  return figures;
}

// The row has one signed move, while the records hold the level it was measured from. A HodBreak
// at price 10.50 with move_amount 0.50 gives previous_hod 10.00. LodBreak and BottomReversal
// negate the percentage, so a move of -5 percent is stored as 5.
alerts::AlertDetails details(const alerts::AlertRow& row) {
  switch (row.alert_type) {
    case alerts::AlertType::HodBreak:
      return alerts::HodBreak{.previous_hod = row.price - row.move_amount,
                              .percent_above_hod = row.move_percent,
                              .break_count = row.break_count.value_or(0),
                              .bar_timestamp = row.bar_timestamp,
                              .first_break_ts = first_break(row),
                              .acceleration_ratio = row.acceleration_ratio};
    case alerts::AlertType::LodBreak:
      return alerts::LodBreak{.previous_lod = row.price - row.move_amount,
                              .percent_below_lod = -row.move_percent,
                              .bar_timestamp = row.bar_timestamp};
    case alerts::AlertType::VolumeAcceleration: {
      alerts::VolumeAcceleration volume{.price_change_pct = row.move_percent, .bar_timestamp = row.bar_timestamp};
      std::sscanf(row.details.c_str(), "%lfx accel", &volume.acceleration_ratio);
      return volume;
    }
    case alerts::AlertType::TopReversal:
      return alerts::TopReversal{.gain_from_recent_low_pct = row.move_percent,
                                 .hod = row.price - row.move_amount,
                                 .signals = row.reversal_signals};
    case alerts::AlertType::BottomReversal:
      return alerts::BottomReversal{.decline_from_recent_high_pct = -row.move_percent,
                                    .lod = row.price + row.move_amount,
                                    .signals = row.reversal_signals};
    case alerts::AlertType::Squeeze: {
      alerts::Squeeze figures;
      // Assigns only the shared base part, so that one helper can fill both squeeze types.
      static_cast<alerts::SqueezeFigures&>(figures) = squeeze(row);
      return figures;
    }
    case alerts::AlertType::MicroSqueeze: {
      alerts::MicroSqueeze figures;
      static_cast<alerts::SqueezeFigures&>(figures) = squeeze(row);
      return figures;
    }
  }
  // Reached only for a value outside the enumerators handled above.
  return alerts::HodBreak{};
}

}  // namespace

alerts::EvaluatedAlert evaluated_from_row(const alerts::AlertRow& row) {
  alerts::EvaluatedAlert alert;
  alert.symbol = row.symbol;
  alert.timestamp = row.timestamp;
  alert.alert_type = row.alert_type;
  alert.price = row.price;
  alert.volume = row.volume;
  alert.volume_ratio = row.volume_ratio;
  alert.details = details(row);
  alert.data_source = row.data_source;
  alert.quality_tier = row.tier;
  alert.company_name = row.company_name;
  alert.industry = row.industry;
  alert.sector = row.sector;
  alert.short_percent = row.short_percent;
  alert.market_cap = market_cap(row.market_cap_display);
  alert.country = row.country;
  alert.float_shares = row.float_shares;
  // For example, a price of 110 with a move of 10 percent gives 110 / 1.10 = 100.
  alert.reverse_split_date = row.reverse_split_date;
  // The move from the close is worked out from the close.
  if (row.move_from_close) alert.previous_close = row.price / (1 + *row.move_from_close / 100.0);
  alert.has_breaking_news = row.has_breaking_news;
  if (!row.breaking_news_keywords.empty()) alert.breaking_news_keywords = row.breaking_news_keywords.texts();
  alert.news_sentiment = row.news_sentiment;
  if (row.latest_news_ts) {
    alerts::Instant news;
    // Parsed into a local first, so a time that can't be read leaves the field unset.
    if (alerts::parse_rfc3339(*row.latest_news_ts, news)) alert.latest_news_ts = news;
  }
  alert.news_headline = row.news_headline;
  alert.subscription_type = row.subscription_type;
  alert.recommendation = row.recommendation;
  alert.confidence_score = row.confidence_score;
  alert.historical_win_rate = row.historical_win_rate;
  alert.sample_size = row.sample_size;
  alert.reasoning = row.reasoning;
  return alert;
}

}  // namespace kavrel_feed
