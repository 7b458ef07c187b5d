/*
 * Holds a view of the alert list still by remembering serials rather than list indexes, which
 * shift as rows arrive. A held view has one of two forms: a run of serials described by its newest
 * one alone, or an explicit list in serials_ when an order or a search applies. count(), at() and
 * position_of() hide the difference from the rest. rebuild() chooses the form and takes the rows,
 * select() moves the selection and scrolls to it, and row_added() must run after the list has
 * changed, since it compares against the oldest serial kept.
 */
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
    // Not used for sorting: rebuild() skips the sort for this order, as the rows are already
    // newest first.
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
  if (held_) return count(list);
  // Index 0 of the list is its newest row; a `first` at or past the end gives no rows instead of
  // wrapping around.
  return list.size() > first ? list.size() - first : 0;
}

std::optional<std::uint64_t> TableView::serial_at(const AlertList& list, std::size_t first,
                                                  std::size_t position) const {
  if (held_) return position < count(list) ? std::optional(at(position)) : std::nullopt;
  if (first + position >= list.size()) return std::nullopt;
  return list.entry(first + position).serial;
}

// A run shrinks by itself as the list drops old rows. With newest_held_ 120 and oldest serial 101
// it has 20 rows: at(0) is 120, at(19) is 101 and serial 115 is at position 5. This relies on
// serials without gaps.
std::size_t TableView::count(const AlertList& list) const {
  if (!contiguous_) return serials_.size();
  if (!newest_held_ || *newest_held_ < list.oldest_serial()) return 0;
  return static_cast<std::size_t>(*newest_held_ - list.oldest_serial() + 1);
}

// Does not check the position; callers keep it below count().
std::uint64_t TableView::at(std::size_t position) const {
  return contiguous_ ? *newest_held_ - position : serials_[position];
}

std::optional<std::size_t> TableView::position_of(const AlertList& list, std::uint64_t serial) const {
  if (contiguous_) {
    if (serial < list.oldest_serial() || !newest_held_ || serial > *newest_held_) return std::nullopt;
    return static_cast<std::size_t>(*newest_held_ - serial);
  }
  const auto found = std::ranges::find(serials_, serial);
  if (found == serials_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - serials_.begin());
}

// A view already held is left alone, so moving about in it neither takes in new rows nor clears
// their count.
void TableView::hold(const AlertList& list, std::size_t first) {
  if (held_) return;
  rebuild(list, first);
}

void TableView::rebuild(const AlertList& list, std::size_t first) {
  held_ = true;
  new_rows_ = 0;
  serials_.clear();
  newest_held_.reset();
  // Newest first and every symbol, the rows held are a run of serials: nothing to list.
  contiguous_ = order_ == RowOrder::Newest && search_.empty();
  if (contiguous_) {
    if (first < list.size()) newest_held_ = list.entry(first).serial;
  } else {
    for (std::size_t i = first; i < list.size(); ++i) {
      const ShownAlert& shown = list.entry(i);
      if (search_.empty() || same_symbol(shown.row.symbol, search_)) serials_.push_back(shown.serial);
    }
    if (order_ != RowOrder::Newest) {
      // The serials were collected newest first and the sort is stable, so equal rows stay newest
      // first. They were read from this same list just above, so each lookup finds its row.
      std::ranges::stable_sort(serials_, [&](std::uint64_t a, std::uint64_t b) {
        return before(order_, list.find(a)->row, list.find(b)->row);
      });
    }
  }
  top_ = 0;
  // The selection is a serial, so it survives a new order or search if its row is still shown;
  // that row then becomes the top one.
  if (selected_) {
    if (const auto position = position_of(list, *selected_)) {
      selected_position_ = position;
      top_ = *position;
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
  if (!contiguous_) {
    // Newest first, the rows that left are at the end; in another order anywhere.
    if (order_ == RowOrder::Newest) {
      while (!serials_.empty() && serials_.back() < oldest) serials_.pop_back();
    } else if (std::ranges::any_of(serials_, [&](std::uint64_t serial) { return serial < oldest; })) {
      std::erase_if(serials_, [&](std::uint64_t serial) { return serial < oldest; });
    }
  }
  const bool selection_left = selected_ && *selected_ < oldest;
  const std::size_t held = count(list);
  // An empty view is also taken again, so a search that matched nothing shows its symbol's row
  // once one arrives.
  if (selection_left || held == 0) {
    // The view is taken again from the rows kept now, the selection on the oldest of them.
    const std::size_t counted = new_rows_;
    selected_.reset();
    rebuild(list, 0);
    new_rows_ = counted;
    if (selection_left && count(list) > 0) select(list, position_of(list, oldest_held(list)).value_or(0), page);
    return;
  }
  if (selected_) {
    // In a sorted view a row above the selected one may have left, so the position is looked up
    // again from the serial.
    select(list, position_of(list, *selected_).value_or(0), page);
  } else {
    top_ = std::min(top_, held - 1);
  }
}

// Needs at least one row held. In a sorted view the oldest can be anywhere, hence the search for
// the smallest serial.
std::uint64_t TableView::oldest_held(const AlertList& list) const {
  if (contiguous_) return list.oldest_serial();
  return *std::ranges::min_element(serials_);
}

void TableView::select(const AlertList& list, std::size_t position, std::size_t page) {
  const std::size_t held = count(list);
  if (held == 0) return;
  position = std::min(position, held - 1);
  selected_position_ = position;
  selected_ = at(position);
  // Scrolls no further than needed: with 10 lines, top 0 and position 12, top becomes 3 and rows 3
  // to 12 show. A page of 0 counts as one line.
  const std::size_t lines = std::max<std::size_t>(page, 1);
  if (position < top_) top_ = position;
  if (position >= top_ + lines) top_ = position + 1 - lines;
}

void TableView::move(const AlertList& list, std::size_t first, Movement movement, std::size_t page) {
  hold(list, first);
  const std::size_t held = count(list);
  if (held == 0) return;
  const std::size_t step = std::max<std::size_t>(page, 1);
  // With nothing selected, Down and Up stop at the top row, while the larger movements go on from
  // it: a first PageDown with a page of 10 goes from row 0 to row 10.
  if (!selected_position_) {
    select(list, top_, page);
    if (movement == Movement::Down || movement == Movement::Up) return;
  }
  const std::size_t from = *selected_position_;
  switch (movement) {
    case Movement::Down: select(list, from + 1, page); break;
    case Movement::Up: select(list, from > 0 ? from - 1 : 0, page); break;
    case Movement::PageDown: select(list, from + step, page); break;
    case Movement::PageUp: select(list, from > step ? from - step : 0, page); break;
    case Movement::Oldest: select(list, held - 1, page); break;
  }
}

void TableView::cycle_order(const AlertList& list, std::size_t first) {
  // The 4 must match the number of RowOrder values. Coming round to Newest leaves the view held
  // and any search in place.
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
  // contiguous_ may keep its old value: it is read only while the view is held, and rebuild() sets
  // it again.
  held_ = false;
  order_ = RowOrder::Newest;
  search_.clear();
  serials_.clear();
  newest_held_.reset();
  new_rows_ = 0;
  top_ = 0;
  selected_.reset();
  selected_position_.reset();
}

}  // namespace kavrel_tui
