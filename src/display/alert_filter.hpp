#pragma once
// What reaches the table after the tier filter: the trader's own limits on price,
// float, relative volume, alert type and recommendation, symbols never shown, and
// a watchlist whose rows are marked (or, with watchlist_only, alone shown).
#include <bitset>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_row.hpp"
#include "alerts/enums.hpp"

namespace kavrel_tui {

// The [filter] table as plain values; an absent key filters nothing.
struct FilterConfig {
  std::optional<double> min_price;
  std::optional<double> max_price;
  std::optional<double> max_float;  // shares; a row without a float passes
  std::optional<double> min_volume_ratio;
  std::optional<std::vector<quorvane_common::alerts::AlertType>> types;
  std::optional<std::vector<quorvane_common::alerts::TradeRecommendation>> recommendations;
  std::vector<std::string> mute_symbols;
  std::vector<std::string> watchlist;
  bool watchlist_only = false;

  bool operator==(const FilterConfig&) const = default;
};

class AlertFilter {
 public:
  struct Verdict {
    bool shown = true;
    bool watched = false;  // on the watchlist: its row is marked
  };

  AlertFilter() = default;
  explicit AlertFilter(const FilterConfig& config);

  // True when some key can hide a row: the footer then counts the hidden ones.
  bool hides_any() const { return hides_any_; }

  // Adds the symbol to the watchlist, or takes it off when it is on it; true
  // when it is on it now. The file is not changed.
  bool toggle_watch(std::string_view symbol);

  // Symbols match without regard to ASCII case, as typed in the file.
  Verdict judge(const quorvane_common::alerts::AlertRow& row) const;

 private:
  static constexpr std::size_t type_count = std::size(quorvane_common::alerts::alert_type_names);
  static constexpr std::size_t recommendation_count = std::size(quorvane_common::alerts::trade_recommendation_names);

  static bool listed(const std::vector<std::string>& symbols, std::string_view symbol);

  std::optional<double> min_price_;
  std::optional<double> max_price_;
  std::optional<double> max_float_;
  std::optional<double> min_volume_ratio_;
  std::bitset<type_count> types_;
  std::bitset<recommendation_count> recommendations_;
  std::vector<std::string> mute_symbols_;  // upper case, sorted
  std::vector<std::string> watchlist_;     // upper case, sorted
  bool watchlist_only_ = false;
  bool hides_any_ = false;
};

}  // namespace kavrel_tui
