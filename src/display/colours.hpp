#pragma once
// The fixed escape sequences of the table. Every coloured span ends with `reset`.
#include <string_view>

#include "alerts/enums.hpp"

namespace kavrel_tui::colour {

inline constexpr std::string_view green = "\x1b[92m";
inline constexpr std::string_view yellow = "\x1b[93m";
inline constexpr std::string_view dim = "\x1b[2m";
inline constexpr std::string_view red = "\x1b[91m";
inline constexpr std::string_view blue = "\x1b[94m";
inline constexpr std::string_view magenta = "\x1b[95m";
inline constexpr std::string_view cyan = "\x1b[36m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view reset = "\x1b[0m";
// Foreground and background swapped: the mark of a watched symbol, which keeps
// the cell's width and its tier colour.
inline constexpr std::string_view reverse = "\x1b[7m";
// The selected row: highlighted whole, its colours kept, and marked at its start
// in place of the space after the frame's bar.
inline constexpr std::string_view selected = reverse;
inline constexpr std::string_view selection_marker = "\xE2\x96\xB6";

constexpr std::string_view of_tier(quorvane_common::alerts::QualityTier tier) {
  using quorvane_common::alerts::QualityTier;
  switch (tier) {
    case QualityTier::A: return green;
    case QualityTier::B: return yellow;
    case QualityTier::C: return dim;
  }
  return dim;
}

constexpr std::string_view of_type(quorvane_common::alerts::AlertType type) {
  using quorvane_common::alerts::AlertType;
  switch (type) {
    case AlertType::HodBreak: return green;
    case AlertType::LodBreak: return red;
    case AlertType::VolumeAcceleration: return blue;
    case AlertType::TopReversal: return magenta;
    case AlertType::BottomReversal: return cyan;
    case AlertType::Squeeze:
    case AlertType::MicroSqueeze: return yellow;
  }
  return yellow;
}

}  // namespace kavrel_tui::colour
