#pragma once
// Which kept rows the table shows, in what order, and which one is selected.
// Live, it shows the newest rows as they arrive. A selection, a scroll away from
// the top, an order other than newest first or a search holds it still: it then
// shows the rows it held, by their serials, while new ones are only counted,
// so nothing moves under the reader's eye.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/alert_list.hpp"

namespace kavrel_tui {

enum class RowOrder : std::uint8_t { Newest, Move, Volume, Tier };
// The footer's name of an order.
std::string_view order_name(RowOrder order);

enum class Movement : std::uint8_t { Down, Up, PageDown, PageUp, Oldest };

class TableView {
 public:
  bool live() const { return !held_; }
  RowOrder order() const { return order_; }
  // The symbol searched for; empty when every row is shown.
  const std::string& search() const { return search_; }
  // Rows taken since the view was held.
  std::size_t new_rows() const { return new_rows_; }

  // The number of rows the view shows, and the serial of the one at `position`
  // (0 at the top). Live, the rows are the list's own from `first` on.
  std::size_t size(const AlertList& list, std::size_t first) const;
  std::optional<std::uint64_t> serial_at(const AlertList& list, std::size_t first, std::size_t position) const;

  // The first position drawn, for a box of `lines` rows: the selection stays inside it.
  std::size_t top() const { return top_; }
  std::optional<std::size_t> selected_position() const { return selected_position_; }
  std::optional<std::uint64_t> selected() const { return selected_; }

  // A row was taken; rows that left the list leave the view. When the selected
  // one has left (or every row held), the view is taken again from the rows
  // kept, the selection on the oldest; `page` is the box's rows.
  void row_added(const AlertList& list, std::size_t page);

  // The first movement selects the top row; `page` is the box's rows.
  void move(const AlertList& list, std::size_t first, Movement movement, std::size_t page);
  // The next order, from the rows kept now.
  void cycle_order(const AlertList& list, std::size_t first);
  // Only `symbol`'s rows (compared without ASCII case); empty: back to live.
  void find(const AlertList& list, std::size_t first, std::string symbol);
  // Back to the newest rows, live, in their own order, nothing selected.
  void go_live();

 private:
  void hold(const AlertList& list, std::size_t first);
  void rebuild(const AlertList& list, std::size_t first);
  void select(const AlertList& list, std::size_t position, std::size_t page);
  std::size_t count(const AlertList& list) const;
  std::uint64_t at(std::size_t position) const;
  std::optional<std::size_t> position_of(const AlertList& list, std::uint64_t serial) const;
  std::uint64_t oldest_held(const AlertList& list) const;

  bool held_ = false;
  RowOrder order_ = RowOrder::Newest;
  std::string search_;
  // While held, newest first over every symbol: the rows from newest_held_ down
  // to the oldest kept (none when empty). Otherwise the rows shown, in their order.
  bool contiguous_ = false;
  std::optional<std::uint64_t> newest_held_;
  std::vector<std::uint64_t> serials_;
  std::size_t new_rows_ = 0;
  std::size_t top_ = 0;
  std::optional<std::size_t> selected_position_;
  std::optional<std::uint64_t> selected_;
};

// Whether a symbol equals the searched one without regard to ASCII case.
bool same_symbol(std::string_view a, std::string_view b);

}  // namespace kavrel_tui
