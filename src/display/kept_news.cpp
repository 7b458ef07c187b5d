/*
 * Keeps a row count and the latest context in one map entry per symbol, so erasing the entry at
 * zero rows drops both.
 */
#include "display/kept_news.hpp"

namespace kavrel_tui {

void KeptNews::row_added(const std::string& symbol) { ++symbols_[symbol].rows; }

void KeptNews::row_dropped(const std::string& symbol) {
  const auto at = symbols_.find(symbol);
  if (at == symbols_.end()) return;
  if (--at->second.rows == 0) symbols_.erase(at);
}

void KeptNews::keep(quorvane_common::alerts::NewsContext context) {
  const auto at = symbols_.find(context.symbol);
  if (at == symbols_.end()) return;
  at->second.news = std::move(context);
}

// The pointer leads into the map: it dies with the symbol's last row, and a later keep()
// overwrites what it points at.
const quorvane_common::alerts::NewsContext* KeptNews::find(const std::string& symbol) const {
  const auto at = symbols_.find(symbol);
  return at == symbols_.end() || !at->second.news ? nullptr : &*at->second.news;
}

}  // namespace kavrel_tui
