#include "display/table_view.hpp"

#include <algorithm>

namespace kavrel_tui {
namespace {

using quorvane_common::alerts::AlertRow;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `a` comes before `b` in the order; equal rows keep their own order,
// newest first.
bool before(RowOrder order, const AlertRow& a, const AlertRow& b) {
  switch (order) {
    case RowOrder::Newest: return false;
    case RowOrder::Move: return a.move_percent > b.move_percent;
    case RowOrder::Volume: return a.volume_ratio > b.volume_ratio;
    case RowOrder::Tier: return a.tier < b.tier;
  }
  return false;
}

}  // namespace

std::string_view order_name(RowOrder order) {
  switch (order) {
    case RowOrder::Newest: return "newest first";
    case RowOrder::Move: return "by move %";
    case RowOrder::Volume: return "by rel volume";
    case RowOrder::Tier: return "by tier";
  }
  return "newest first";
}

bool same_symbol(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return upper(x) == upper(y); });
}

std::size_t TableView::size(const AlertList& list, std::size_t first) const {
  if (held_) return serials_.size();
  return list.size() > first ? list.size() - first : 0;
}

std::optional<std::uint64_t> TableView::serial_at(const AlertList& list, std::size_t first,
                                                  std::size_t position) const {
  if (held_) return position < serials_.size() ? std::optional(serials_[position]) : std::nullopt;
  if (first + position >= list.size()) return std::nullopt;
  return list.entry(first + position).serial;
}

void TableView::hold(const AlertList& list, std::size_t first) {
  if (held_) return;
  rebuild(list, first);
}

void TableView::rebuild(const AlertList& list, std::size_t first) {
  held_ = true;
  new_rows_ = 0;
  serials_.clear();
  for (std::size_t i = first; i < list.size(); ++i) {
    const ShownAlert& shown = list.entry(i);
    if (search_.empty() || same_symbol(shown.row.symbol, search_)) serials_.push_back(shown.serial);
  }
  if (order_ != RowOrder::Newest) {
    std::ranges::stable_sort(serials_, [&](std::uint64_t a, std::uint64_t b) {
      return before(order_, list.find(a)->row, list.find(b)->row);
    });
  }
  top_ = 0;
  if (selected_) {
    const auto at = std::ranges::find(serials_, *selected_);
    if (at != serials_.end()) {
      selected_position_ = static_cast<std::size_t>(at - serials_.begin());
      top_ = *selected_position_;
      return;
    }
  }
  selected_.reset();
  selected_position_.reset();
}

void TableView::row_added(const AlertList& list, std::size_t page) {
  if (!held_) return;
  ++new_rows_;
  const std::uint64_t oldest = list.oldest_serial();
  // Newest first, the rows that left are at the end; in another order anywhere.
  if (order_ == RowOrder::Newest) {
    if (serials_.empty() || serials_.back() >= oldest) return;
    while (!serials_.empty() && serials_.back() < oldest) serials_.pop_back();
  } else {
    if (std::ranges::none_of(serials_, [&](std::uint64_t serial) { return serial < oldest; })) return;
    std::erase_if(serials_, [&](std::uint64_t serial) { return serial < oldest; });
  }
  const bool selection_left = selected_ && *selected_ < oldest;
  if (selection_left || serials_.empty()) {
    // The view is taken again from the rows kept now, the selection on the oldest of them.
    const std::size_t counted = new_rows_;
    selected_.reset();
    rebuild(list, 0);
    new_rows_ = counted;
    if (selection_left && !serials_.empty())
      select(static_cast<std::size_t>(std::ranges::min_element(serials_) - serials_.begin()), page);
    return;
  }
  if (selected_) {
    selected_position_ = static_cast<std::size_t>(std::ranges::find(serials_, *selected_) - serials_.begin());
    select(*selected_position_, page);
  } else {
    top_ = std::min(top_, serials_.size() - 1);
  }
}

void TableView::select(std::size_t position, std::size_t page) {
  if (serials_.empty()) return;
  position = std::min(position, serials_.size() - 1);
  selected_position_ = position;
  selected_ = serials_[position];
  const std::size_t lines = std::max<std::size_t>(page, 1);
  if (position < top_) top_ = position;
  if (position >= top_ + lines) top_ = position + 1 - lines;
}

void TableView::move(const AlertList& list, std::size_t first, Movement movement, std::size_t page) {
  hold(list, first);
  if (serials_.empty()) return;
  const std::size_t step = std::max<std::size_t>(page, 1);
  if (!selected_position_) {
    select(top_, page);
    if (movement == Movement::Down || movement == Movement::Up) return;
  }
  const std::size_t at = *selected_position_;
  switch (movement) {
    case Movement::Down: select(at + 1, page); break;
    case Movement::Up: select(at > 0 ? at - 1 : 0, page); break;
    case Movement::PageDown: select(at + step, page); break;
    case Movement::PageUp: select(at > step ? at - step : 0, page); break;
    case Movement::Oldest: select(serials_.size() - 1, page); break;
  }
}

void TableView::cycle_order(const AlertList& list, std::size_t first) {
  order_ = static_cast<RowOrder>((static_cast<int>(order_) + 1) % 4);
  rebuild(list, first);
}

void TableView::find(const AlertList& list, std::size_t first, std::string symbol) {
  if (symbol.empty()) {
    go_live();
    return;
  }
  search_ = std::move(symbol);
  rebuild(list, first);
}

void TableView::go_live() {
  held_ = false;
  order_ = RowOrder::Newest;
  search_.clear();
  serials_.clear();
  new_rows_ = 0;
  top_ = 0;
  selected_.reset();
  selected_position_.reset();
}

}  // namespace kavrel_tui
