/*
 * Each record is a plain struct followed by a Boost.Describe list of its own members and its
 * bases, from which the generic JSON code learns what to read and write. The alert records build
 * on one another by inheritance, and BaseAlert holds the variant whose active alternative carries
 * the figures for the alert's kind. to_alert_row later visits that variant to fill the
 * type-dependent part of a row. A member added to a struct must therefore also enter its describe
 * list, and a new alternative needs a tag, a record name and an overload in the visitor.
 */
#pragma once
// The evaluated alert published on the alerts exchange: three records merged into
// one flat JSON object (BaseAlert, EnrichedAlert, EvaluatedAlert), with the
// per-type figures in the tagged union `details`.
#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alerts/enums.hpp"
#include "json/traits.hpp"
#include "alerts/time.hpp"

namespace quorvane_common::alerts {

// percent_above_hod becomes the row's move percentage unchanged, while the move amount is worked
// out from the alert price less previous_hod.
struct HodBreak {
  // The tag is the value of "type" in the details object, spelled like the matching entry of
  // alert_type_names.
  static constexpr std::string_view tag = "hod_break";
  double previous_hod = 0;
  double percent_above_hod = 0;
  // With 0 or 1 here the conversion gives no break velocity.
  std::uint32_t break_count = 0;
  std::optional<Instant> bar_timestamp;
  // Start of the interval over which the break velocity is measured; without it there is none.
  std::optional<Instant> first_break_ts;
  std::optional<double> acceleration_ratio;
  // Doubles are compared exactly, so a record holding a NaN is unequal even to its own copy.
  bool operator==(const HodBreak&) const = default;
};
// A member missing from this list would still take part in the comparison but be unknown to the
// JSON code.
BOOST_DESCRIBE_STRUCT(HodBreak, (), (previous_hod, percent_above_hod, break_count, bar_timestamp, first_break_ts, acceleration_ratio))

struct LodBreak {
  static constexpr std::string_view tag = "lod_break";
  double previous_lod = 0;
  // Counted downward as a positive figure; the conversion negates it for the row.
  double percent_below_lod = 0;
  std::uint32_t break_count = 0;
  std::optional<Instant> bar_timestamp;
  std::optional<Instant> first_break_ts;
  bool operator==(const LodBreak&) const = default;
};
BOOST_DESCRIBE_STRUCT(LodBreak, (), (previous_lod, percent_below_lod, break_count, bar_timestamp, first_break_ts))

struct VolumeAcceleration {
  static constexpr std::string_view tag = "volume_acceleration";
  // Becomes the detail text with one decimal: 3.24 gives "3.2x accel".
  double acceleration_ratio = 0;
  // The averages, the total and the window stay in this record; the row does not take them over.
  std::int64_t early_volume_avg = 0;
  std::int64_t recent_volume_avg = 0;
  std::int64_t recent_volume_total = 0;
  std::uint32_t window_seconds = 0;
  // Absent means unknown here, but the row shows it as 0.
  std::optional<double> price_change_pct;
  std::optional<Instant> bar_timestamp;
  bool operator==(const VolumeAcceleration&) const = default;
};
BOOST_DESCRIBE_STRUCT(VolumeAcceleration, (),
                      (acceleration_ratio, early_volume_avg, recent_volume_avg, recent_volume_total, window_seconds,
                       price_change_pct, bar_timestamp))

struct TopReversal {
  static constexpr std::string_view tag = "top_reversal";
  std::string tier;  // free text of the detector, not the quality tier
  double gain_from_recent_low_pct = 0;
  double hod = 0;
  std::uint64_t hod_breaks = 0;
  // The row takes over the whole list, and its length makes the detail text, such as "3 signals".
  std::vector<std::string> signals;
  std::optional<double> rsi;
  std::string message;
  bool operator==(const TopReversal&) const = default;
};
BOOST_DESCRIBE_STRUCT(TopReversal, (), (tier, gain_from_recent_low_pct, hod, hod_breaks, signals, rsi, message))

struct BottomReversal {
  static constexpr std::string_view tag = "bottom_reversal";
  std::string tier;
  // The mirror of the gain in TopReversal: a decline of 8 is shown as a move of -8.
  double decline_from_recent_high_pct = 0;
  double lod = 0;
  std::uint64_t lod_breaks = 0;
  std::vector<std::string> signals;
  std::optional<double> rsi;
  std::string message;
  bool operator==(const BottomReversal&) const = default;
};
BOOST_DESCRIBE_STRUCT(BottomReversal, (), (tier, decline_from_recent_high_pct, lod, lod_breaks, signals, rsi, message))

// Squeeze and MicroSqueeze carry the same figures.
struct SqueezeFigures {
  // The base has no tag, because the variant holds the two derived types and not this one.
  std::uint32_t apex_bars = 0;
  double apex_price = 0;
  double high_slope = 0;
  double low_slope = 0;
  double spread_pct = 0;
  double vwap = 0;
  // Becomes the row's move percentage with its sign kept.
  double apex_vs_vwap_pct = 0;
  std::uint64_t candles_analyzed = 0;
  std::string shape;
  std::string message;
  std::optional<Instant> bar_timestamp;
  bool operator==(const SqueezeFigures&) const = default;
};
BOOST_DESCRIBE_STRUCT(SqueezeFigures, (),
                      (apex_bars, apex_price, high_slope, low_slope, spread_pct, vwap, apex_vs_vwap_pct,
                       candles_analyzed, shape, message, bar_timestamp))

struct Squeeze : SqueezeFigures {
  // The tag is all that this type adds; being a type of its own lets the variant tell it from
  // MicroSqueeze despite equal figures.
  static constexpr std::string_view tag = "squeeze";
  // The defaulted comparison includes the base, so all the figures count.
  bool operator==(const Squeeze&) const = default;
};
// The figures reach the JSON through the base named here; the type has no described members of its
// own.
BOOST_DESCRIBE_STRUCT(Squeeze, (SqueezeFigures), ())

struct MicroSqueeze : SqueezeFigures {
  static constexpr std::string_view tag = "micro_squeeze";
  bool operator==(const MicroSqueeze&) const = default;
};
BOOST_DESCRIBE_STRUCT(MicroSqueeze, (SqueezeFigures), ())

// Tagged by the key "type" inside the `details` object.
using AlertDetails = std::variant<HodBreak, LodBreak, VolumeAcceleration, TopReversal, BottomReversal, Squeeze, MicroSqueeze>;

// What holds for an alert of any kind; what differs by kind sits in details.
struct BaseAlert {
  std::string symbol;
  Instant timestamp;
  AlertType alert_type = AlertType::HodBreak;
  double price = 0;
  std::int64_t volume = 0;
  double volume_ratio = 0;
  TradingSession session = TradingSession::Unknown;
  // By default this holds a HodBreak, the first alternative, which agrees with the default
  // alert_type. Whoever sets one must set the other to match, since the row takes its label from
  // alert_type and its figures from here.
  AlertDetails details;
  std::optional<std::string> data_source;
  bool operator==(const BaseAlert&) const = default;
};
BOOST_DESCRIBE_STRUCT(BaseAlert, (), (symbol, timestamp, alert_type, price, volume, volume_ratio, session, details, data_source))

struct EnrichedAlert : BaseAlert {
  QualityTier quality_tier = QualityTier::C;
  std::optional<std::string> company_name;
  std::optional<std::string> industry;
  std::optional<std::string> sector;
  std::optional<std::int64_t> avg_volume;
  std::optional<double> gap_percent;
  // Used by the conversion for HodBreak alerts alone, and only when above zero, to work out the
  // move from the close.
  std::optional<double> previous_close;
  std::optional<double> session_open;
  std::optional<double> short_percent;
  // The row keeps just the shortened text, not this number.
  std::optional<double> market_cap;
  std::optional<std::string> country;
  std::optional<std::int64_t> float_shares;
  std::optional<double> true_hod;
  std::optional<std::string> watchlist_source;
  std::optional<Instant> reverse_split_date;
  std::optional<bool> is_etf;
  std::optional<double> shortable_indicator;
  std::optional<std::int64_t> shortable_shares;
  std::optional<double> dollar_volume;
  // Absent and false are distinct here; the row merges both into false.
  std::optional<bool> has_breaking_news;
  std::optional<std::vector<std::string>> breaking_news_keywords;
  std::optional<float> news_sentiment;
  // An instant here, but RFC 3339 text in the row.
  std::optional<Instant> latest_news_ts;
  std::optional<std::string> news_headline;
  std::optional<bool> is_contract_news;
  std::optional<std::string> subscription_type;
  bool operator==(const EnrichedAlert&) const = default;
};
// Naming BaseAlert as a base is what brings its members into the same flat object.
BOOST_DESCRIBE_STRUCT(EnrichedAlert, (BaseAlert),
                      (quality_tier, company_name, industry, sector, avg_volume, gap_percent, previous_close,
                       session_open, short_percent, market_cap, country, float_shares, true_hod, watchlist_source,
                       reverse_split_date, is_etf, shortable_indicator, shortable_shares, dollar_volume,
                       has_breaking_news, breaking_news_keywords, news_sentiment, latest_news_ts, news_headline,
                       is_contract_news, subscription_type))

struct EvaluatedAlert : EnrichedAlert {
  TradeRecommendation recommendation = TradeRecommendation::Pass;
  double confidence_score = 0;
  // Neither this nor evaluation_latency_us is carried into the row.
  std::int32_t total_points = 0;  // absent gives 0
  std::optional<double> historical_win_rate;
  std::optional<std::int32_t> sample_size;
  std::vector<std::string> reasoning;
  std::uint64_t evaluation_latency_us = 0;
  bool operator==(const EvaluatedAlert&) const = default;
};
BOOST_DESCRIBE_STRUCT(EvaluatedAlert, (EnrichedAlert),
                      (recommendation, confidence_score, total_points, historical_win_rate, sample_size, reasoning,
                       evaluation_latency_us))

inline constexpr std::string_view evaluated_alert_defaults[] = {"total_points"};

}  // namespace quorvane_common::alerts

namespace quorvane_common::json {
// Members are named here by plain strings, so renaming total_points means changing the entry in
// evaluated_alert_defaults too.
template <>
inline constexpr std::span<const std::string_view> absent_defaults<alerts::EvaluatedAlert> = alerts::evaluated_alert_defaults;
// These specializations stand beside the records because C++ requires them to be declared before a
// use that would instantiate the primary template.
template <>
inline constexpr std::string_view record_name<alerts::HodBreak> = "HodBreak";
template <>
inline constexpr std::string_view record_name<alerts::LodBreak> = "LodBreak";
template <>
inline constexpr std::string_view record_name<alerts::VolumeAcceleration> = "VolumeAcceleration";
template <>
inline constexpr std::string_view record_name<alerts::TopReversal> = "TopReversal";
template <>
inline constexpr std::string_view record_name<alerts::BottomReversal> = "BottomReversal";
template <>
inline constexpr std::string_view record_name<alerts::SqueezeFigures> = "SqueezeFigures";
template <>
inline constexpr std::string_view record_name<alerts::Squeeze> = "Squeeze";
template <>
inline constexpr std::string_view record_name<alerts::MicroSqueeze> = "MicroSqueeze";
template <>
inline constexpr std::string_view record_name<alerts::BaseAlert> = "BaseAlert";
template <>
inline constexpr std::string_view record_name<alerts::EnrichedAlert> = "EnrichedAlert";
template <>
inline constexpr std::string_view record_name<alerts::EvaluatedAlert> = "EvaluatedAlert";
}  // namespace quorvane_common::json
