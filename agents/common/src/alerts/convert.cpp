/*
 * Turns an evaluated alert into display values in one pass, leaving its input untouched.
 * to_alert_row copies the members both records hold, looks up the label by alert type and builds
 * the number texts with the helpers above it. Figures that depend on the kind of alert come from
 * DetailFigures, visited over the details variant and writing straight into the row; a HodBreak
 * also gets its rate from break_velocity.
 */
#include "alerts/convert.hpp"

#include <fmt/format.h>

namespace quorvane_common::alerts {
namespace {

// A new AlertType enumerator needs an entry at the same position in the table below.
struct TypeLabel {
  std::string_view display;
  char32_t code;
};

// Indexed by AlertType.
constexpr TypeLabel type_labels[] = {
    {"HOD Break", U'H'},     {"LOD Break", U'L'}, {"Volume Accel", U'V'},  {"Top Reversal", U'T'},
    {"Bottom Reversal", U'B'}, {"Squeeze", U'S'},   {"Micro Squeeze", U'M'},
};

// The size is tested on the integer before rounding: 1,234,567 gives "1.2M", 45,678 gives "46K",
// and 999 or less, negatives included, stays plain digits.
std::string volume_text(std::int64_t volume) {
  const auto v = static_cast<double>(volume);
  if (volume > 999'999) return fmt::format("{:.1f}M", v / 1'000'000.0);
  if (volume > 999) return fmt::format("{:.0f}K", v / 1'000.0);
  return fmt::format("{}", volume);
}

// For example, 12,345,678 gives "12.3M"; counts below 1,000 are written in full.
std::string share_count_text(std::int64_t shares) {
  const auto f = static_cast<double>(shares);
  if (shares >= 1'000'000'000) return fmt::format("{:.1f}B", f / 1e9);
  if (shares >= 1'000'000) return fmt::format("{:.1f}M", f / 1e6);
  if (shares < 1'000) return fmt::format("{}", shares);
  return fmt::format("{:.0f}K", f / 1'000.0);
}

// Only billions keep a decimal: 2.5e9 gives "$2.5B", 350e6 gives "$350M".
std::string market_cap_text(double cap) {
  if (cap >= 1e9) return fmt::format("${:.1f}B", cap / 1e9);
  if (cap >= 1e6) return fmt::format("${:.0f}M", cap / 1e6);
  if (cap >= 1'000) return fmt::format("${:.0f}K", cap / 1'000.0);
  return fmt::format("${:.0f}", cap);
}

// Breaks per minute since the first break, from whole seconds truncated toward zero.
std::optional<double> break_velocity(const HodBreak& hod, Instant timestamp) {
  // A rate needs at least two breaks and a known starting point.
  if (hod.break_count <= 1 || !hod.first_break_ts) return std::nullopt;
  // The seconds between any two instants fit; their nanoseconds would not. A leap
  // second counts as the second after the :59 it extends.
  const std::int64_t whole = timestamp.unix_seconds - hod.first_break_ts->unix_seconds;
  // Signed, because the later instant can have the smaller fraction.
  const std::int64_t nanos = std::int64_t{timestamp.nanos} - hod.first_break_ts->nanos;
  // Truncated toward zero: a part second against the sign of the whole seconds
  // brings them one closer to zero.
  const std::int64_t carried = whole + nanos / Instant::nanos_per_second;
  const std::int64_t part = nanos % Instant::nanos_per_second;
  // From 10:00:00.9 to 10:01:01.2 the whole part is 61 and the fraction -0.7 s, so this yields 60;
  // four breaks then give 4.0 per minute.
  const std::int64_t seconds = carried - (carried > 0 && part < 0) + (carried < 0 && part > 0);
  const double minutes = static_cast<double>(seconds) / 60.0;
  // Less than a full second, or a first break after the alert, gives no rate; this also keeps zero
  // out of the division.
  if (minutes <= 0) return std::nullopt;
  return hod.break_count / minutes;
}

// The detail text, move figures and variant-specific members of the row.
struct DetailFigures {
  // Both references must outlive the visit; to_alert_row uses the visitor as a temporary within
  // one call.
  AlertRow& row;
  const EvaluatedAlert& alert;

  void operator()(const HodBreak& hod) const {
    row.details = fmt::format("Lvl: ${:.2f}", hod.previous_hod);
    row.move_amount = alert.price - hod.previous_hod;
    row.move_percent = hod.percent_above_hod;
    row.bar_timestamp = hod.bar_timestamp;
    row.break_count = hod.break_count;
    row.acceleration_ratio = hod.acceleration_ratio;
    row.break_velocity = break_velocity(hod, alert.timestamp);
    // The test keeps zero out of the divisor; a price of 11 against a close of 10 gives 10.0.
    if (alert.previous_close && *alert.previous_close > 0)
      row.move_from_close = (alert.price - *alert.previous_close) / *alert.previous_close * 100.0;
  }
  void operator()(const LodBreak& lod) const {
    row.details = fmt::format("Lvl: ${:.2f}", lod.previous_lod);
    row.move_amount = alert.price - lod.previous_lod;
    // The record counts the fall downward, so the sign is flipped: 2.5 becomes -2.5.
    row.move_percent = -lod.percent_below_lod;
    row.bar_timestamp = lod.bar_timestamp;
  }
  void operator()(const VolumeAcceleration& volume) const {
    row.details = fmt::format("{:.1f}x accel", volume.acceleration_ratio);
    row.move_amount = 0;
    // An unknown price change shows as 0, since the row's figure is not optional.
    row.move_percent = volume.price_change_pct.value_or(0.0);
    row.bar_timestamp = volume.bar_timestamp;
  }
  void operator()(const TopReversal& top) const {
    row.details = fmt::format("{} signals", top.signals.size());
    row.move_amount = alert.price - top.hod;
    row.move_percent = top.gain_from_recent_low_pct;
    row.reversal_signals = top.signals;
  }
  void operator()(const BottomReversal& bottom) const {
    row.details = fmt::format("{} signals", bottom.signals.size());
    row.move_amount = bottom.lod - alert.price;
    row.move_percent = -bottom.decline_from_recent_high_pct;
    row.reversal_signals = bottom.signals;
  }
  // Takes both Squeeze and MicroSqueeze through their common base.
  void operator()(const SqueezeFigures& squeeze) const {
    row.details = fmt::format("apex {}b, {:.1f}% spread", squeeze.apex_bars, squeeze.spread_pct);
    row.move_amount = squeeze.apex_price - alert.price;
    row.move_percent = squeeze.apex_vs_vwap_pct;
  }
};

}  // namespace

AlertRow to_alert_row(const EvaluatedAlert& alert) {
  AlertRow row;
  row.timestamp = alert.timestamp;
  row.symbol = alert.symbol;
  row.alert_type = alert.alert_type;
  // The enumerator's value is the index, so alert_type must be a declared enumerator. The label
  // follows alert_type, whereas the figures follow the alternative held in details.
  const TypeLabel& label = type_labels[static_cast<std::size_t>(alert.alert_type)];
  row.alert_type_display = label.display;
  row.alert_type_code = label.code;
  row.price = alert.price;
  row.volume = alert.volume;
  row.volume_display = volume_text(alert.volume);
  row.volume_ratio = alert.volume_ratio;
  row.tier = alert.quality_tier;
  row.tier_display = to_string(alert.quality_tier);
  std::visit(DetailFigures{row, alert}, alert.details);
  row.country = alert.country;
  row.float_shares = alert.float_shares;
  row.short_percent = alert.short_percent;
  // The short percentage joins the text only when the float is known: 12,345,678 shares and 18.4
  // give "12.3M(18%)". Without a float it still travels in short_percent.
  if (alert.float_shares) {
    row.float_display = share_count_text(*alert.float_shares);
    if (alert.short_percent) row.float_display = fmt::format("{}({:.0f}%)", *row.float_display, *alert.short_percent);
  }
  row.reverse_split_date = alert.reverse_split_date;
  if (alert.market_cap) row.market_cap_display = market_cap_text(*alert.market_cap);
  row.company_name = alert.company_name;
  row.sector = alert.sector;
  row.industry = alert.industry;
  row.data_source = alert.data_source;
  row.recommendation = alert.recommendation;
  row.confidence_score = alert.confidence_score;
  row.historical_win_rate = alert.historical_win_rate;
  row.sample_size = alert.sample_size;
  row.reasoning = alert.reasoning;
  // An absent list leaves the row's empty default, as an absent flag becomes false below.
  if (alert.breaking_news_keywords) row.breaking_news_keywords = *alert.breaking_news_keywords;
  row.has_breaking_news = alert.has_breaking_news.value_or(false);
  row.news_sentiment = alert.news_sentiment;
  if (alert.latest_news_ts) row.latest_news_ts = format_rfc3339_utc(*alert.latest_news_ts);
  row.news_headline = alert.news_headline;
  row.subscription_type = alert.subscription_type;
  return row;
}

}  // namespace quorvane_common::alerts
