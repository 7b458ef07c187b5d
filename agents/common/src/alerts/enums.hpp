#pragma once
// The enumerations shared by every alert record, with their JSON strings.
// The declaration order is the order of comparison (tier A < B < C).
#include <array>
#include <cstdint>
#include <string_view>

namespace quorvane_common::alerts {

enum class AlertType : std::uint8_t { HodBreak, LodBreak, VolumeAcceleration, TopReversal, BottomReversal, Squeeze, MicroSqueeze };
enum class QualityTier : std::uint8_t { A, B, C };
enum class TradeRecommendation : std::uint8_t { Take, Caution, Pass };
enum class TradingSession : std::uint8_t { Premarket, Regular, Afterhours, Unknown };

// JSON strings of each enumeration, indexed by the enumerator's value.
template <class E>
struct EnumStrings;

template <>
struct EnumStrings<AlertType> {
  static constexpr std::array<std::string_view, 7> names{
      "hod_break", "lod_break", "volume_acceleration", "top_reversal", "bottom_reversal", "squeeze", "micro_squeeze"};
};
template <>
struct EnumStrings<QualityTier> {
  static constexpr std::array<std::string_view, 3> names{"A", "B", "C"};
};
template <>
struct EnumStrings<TradeRecommendation> {
  static constexpr std::array<std::string_view, 3> names{"TAKE", "CAUTION", "PASS"};
};
template <>
struct EnumStrings<TradingSession> {
  static constexpr std::array<std::string_view, 4> names{"premarket", "regular", "afterhours", "unknown"};
};

template <class E>
constexpr std::string_view to_string(E value) {
  return EnumStrings<E>::names[static_cast<std::size_t>(value)];
}

}  // namespace quorvane_common::alerts
