#include "display/alert_filter.hpp"

#include <algorithm>

namespace kavrel_tui {
namespace {

using quorvane_common::alerts::AlertRow;

// Bytes as unsigned, in the order of the list's sort.
unsigned char ascii_upper(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// Compares as if both were upper case, so a row's symbol is looked up as it came.
bool less_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::lexicographical_compare(a, b, {}, ascii_upper, ascii_upper);
}

std::vector<std::string> upper_sorted(std::vector<std::string> symbols) {
  for (auto& symbol : symbols)
    std::ranges::transform(symbol, symbol.begin(), [](char c) { return static_cast<char>(ascii_upper(c)); });
  std::ranges::sort(symbols, less_ignoring_case);
  symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
  return symbols;
}

}  // namespace

AlertFilter::AlertFilter(const FilterConfig& config)
    : min_price_(config.min_price),
      max_price_(config.max_price),
      max_float_(config.max_float),
      min_volume_ratio_(config.min_volume_ratio),
      mute_symbols_(upper_sorted(config.mute_symbols)),
      watchlist_(upper_sorted(config.watchlist)),
      watchlist_only_(config.watchlist_only) {
  if (config.types) {
    for (const auto type : *config.types) types_.set(static_cast<std::size_t>(type));
  } else {
    types_.set();
  }
  if (config.recommendations) {
    for (const auto recommendation : *config.recommendations) recommendations_.set(static_cast<std::size_t>(recommendation));
  } else {
    recommendations_.set();
  }
  hides_any_ = min_price_ || max_price_ || max_float_ || min_volume_ratio_ || !types_.all() ||
               !recommendations_.all() || !mute_symbols_.empty() || watchlist_only_;
}

bool AlertFilter::listed(const std::vector<std::string>& symbols, std::string_view symbol) {
  if (symbols.empty()) return false;
  const auto at = std::ranges::lower_bound(symbols, symbol, less_ignoring_case);
  return at != symbols.end() && !less_ignoring_case(symbol, *at);
}

bool AlertFilter::toggle_watch(std::string_view symbol) {
  const auto at = std::ranges::lower_bound(watchlist_, symbol, less_ignoring_case);
  if (at != watchlist_.end() && !less_ignoring_case(symbol, *at)) {
    watchlist_.erase(at);
    return false;
  }
  std::string upper(symbol);
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(ascii_upper(c)); });
  watchlist_.insert(at, std::move(upper));
  return true;
}

AlertFilter::Verdict AlertFilter::judge(const AlertRow& row) const {
  Verdict verdict;
  verdict.watched = listed(watchlist_, row.symbol);
  if (!hides_any_) return verdict;
  // Written so that a figure that is not a number never passes a limit.
  const bool hidden = (watchlist_only_ && !verdict.watched) || (min_price_ && !(row.price >= *min_price_)) ||
                      (max_price_ && !(row.price <= *max_price_)) ||
                      (max_float_ && row.float_shares && !(static_cast<double>(*row.float_shares) <= *max_float_)) ||
                      (min_volume_ratio_ && !(row.volume_ratio >= *min_volume_ratio_)) ||
                      !types_.test(static_cast<std::size_t>(row.alert_type)) ||
                      !recommendations_.test(static_cast<std::size_t>(row.recommendation)) ||
                      listed(mute_symbols_, row.symbol);
  verdict.shown = !hidden;
  return verdict;
}

}  // namespace kavrel_tui
