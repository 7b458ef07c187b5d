#pragma once
// The enumerations shared by every alert record, with their JSON strings.
// The declaration order is the order of comparison (tier A < B < C).
#include <cstdint>
#include <span>
#include <string_view>

#include "json/traits.hpp"

namespace quorvane_common::alerts {

enum class AlertType : std::uint8_t { HodBreak, LodBreak, VolumeAcceleration, TopReversal, BottomReversal, Squeeze, MicroSqueeze };
enum class QualityTier : std::uint8_t { A, B, C };
enum class TradeRecommendation : std::uint8_t { Take, Caution, Pass };
enum class TradingSession : std::uint8_t { Premarket, Regular, Afterhours, Unknown };

// JSON strings of each enumeration, indexed by the enumerator's value.
inline constexpr std::string_view alert_type_names[] = {
    "hod_break", "lod_break", "volume_acceleration", "top_reversal", "bottom_reversal", "squeeze", "micro_squeeze"};
inline constexpr std::string_view quality_tier_names[] = {"A", "B", "C"};
inline constexpr std::string_view trade_recommendation_names[] = {"TAKE", "CAUTION", "PASS"};
inline constexpr std::string_view trading_session_names[] = {"premarket", "regular", "afterhours", "unknown"};

}  // namespace quorvane_common::alerts

namespace quorvane_common::json {
template <>
inline constexpr std::span<const std::string_view> enum_names<alerts::AlertType> = alerts::alert_type_names;
template <>
inline constexpr std::span<const std::string_view> enum_names<alerts::QualityTier> = alerts::quality_tier_names;
template <>
inline constexpr std::span<const std::string_view> enum_names<alerts::TradeRecommendation> =
    alerts::trade_recommendation_names;
template <>
inline constexpr std::span<const std::string_view> enum_names<alerts::TradingSession> = alerts::trading_session_names;
}  // namespace quorvane_common::json

namespace quorvane_common::alerts {

template <class E>
constexpr std::string_view to_string(E value) {
  return json::enum_names<E>[static_cast<std::size_t>(value)];
}

}  // namespace quorvane_common::alerts
