#pragma once
// The table's columns, once: the column header and every cell take their widths
// from here, and the layout at any other width is computed from the same table.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kavrel_tui::columns {

enum class Align { Left, Right };

struct Column {
  std::string_view title;  // in the column header
  std::size_t width;       // in terminal columns
  Align align;
  std::size_t gap;  // spaces before the column
};

// The text between a frame's two bars: a space, then the line.
inline constexpr std::size_t inner_width = 100;
inline constexpr std::size_t line_width = inner_width - 1;
// The frame's two bars around the inner width.
inline constexpr std::size_t frame_width = 2;
inline constexpr std::size_t table_width = inner_width + frame_width;

enum Id : std::size_t { Time, Code, Symbol, Price, Move, Volume, Country, Float, ReverseSplit, Tier, BarTime, News, count };

inline constexpr std::array<Column, count> table = {{
    {"(ALRT)", 10, Align::Left, 0},
    {"T", 1, Align::Left, 2},
    {"SYMBOL", 6, Align::Left, 1},
    {"PRICE", 8, Align::Right, 1},
    {"MOVE%", 8, Align::Right, 1},
    {"VOLUME", 14, Align::Right, 1},
    {"CTY", 3, Align::Right, 1},
    {"FLOAT", 11, Align::Right, 1},
    {"RS", 5, Align::Right, 1},
    {"T", 1, Align::Left, 1},
    {"BARTIME", 8, Align::Right, 1},
    {"NEWS", 12, Align::Left, 1},
}};

// In a terminal narrower than the table, columns give way in this order, least
// important first, each step narrowing one column (to 0: left out) until the
// table fits. The symbol, price, move, volume, tier and news marker always stay.
struct GiveWay {
  Id column;
  std::size_t width;
};
// The float without its short percentage: the share count alone, "12.5M".
inline constexpr std::size_t float_count_width = 6;
inline constexpr std::size_t narrowest_news_width = 5;
inline constexpr std::array<GiveWay, 7> give_way = {{
    {BarTime, 0},
    {ReverseSplit, 0},
    {Country, 0},
    {Float, float_count_width},
    {Time, 0},
    {Float, 0},
    {News, narrowest_news_width},
}};
// A wider terminal gives its extra columns to the news keywords; the detail
// line, which spans the row, grows with them.
inline constexpr Id widening = News;

// Which columns are shown and how wide: the table's own widths, or those that
// fit a terminal of another width.
class Layout {
 public:
  constexpr Layout() {
    for (std::size_t i = 0; i < count; ++i) widths_[i] = table[i].width;
    place();
  }

  constexpr std::size_t width(Id id) const { return widths_[id]; }
  constexpr bool shown(Id id) const { return widths_[id] != 0; }
  constexpr void set_width(Id id, std::size_t width) {
    widths_[id] = width;
    place();
  }
  // The gap before a column: none before the first one shown.
  constexpr std::size_t gap(Id id) const { return gaps_[id]; }
  // Where a column starts on the line.
  constexpr std::size_t offset(Id id) const { return offsets_[id]; }
  constexpr std::size_t line_width() const { return offsets_[News] + widths_[News]; }
  constexpr std::size_t inner_width() const { return line_width() + 1; }
  constexpr std::size_t table_width() const { return inner_width() + frame_width; }

  // The detail line of standard mode starts under the symbol and runs to the end.
  constexpr std::size_t detail_indent() const { return offset(Symbol); }
  constexpr std::size_t detail_width() const { return line_width() - detail_indent(); }
  // Its headline follows the three columns of ">> ".
  constexpr std::size_t headline_width() const { return detail_width() - 3; }

  constexpr bool operator==(const Layout& other) const { return widths_ == other.widths_; }

 private:
  // Every cell is drawn through these, so they are worked out once per layout.
  constexpr void place() {
    std::size_t at = 0;
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      gaps_[i] = first ? 0 : table[i].gap;
      offsets_[i] = at + gaps_[i];
      if (widths_[i] == 0) continue;
      at = offsets_[i] + widths_[i];
      first = false;
    }
  }

  std::array<std::size_t, count> widths_{};
  std::array<std::size_t, count> gaps_{};
  std::array<std::size_t, count> offsets_{};
};

// The widest layout at most `columns` wide, or nothing when even the narrowest
// is wider. At the table's own width it is the table's own layout.
constexpr std::optional<Layout> layout_for(std::size_t columns) {
  Layout layout;
  for (const GiveWay& step : give_way) {
    if (layout.table_width() <= columns) break;
    layout.set_width(step.column, step.width);
  }
  if (layout.table_width() > columns) return std::nullopt;
  layout.set_width(widening, layout.width(widening) + columns - layout.table_width());
  return layout;
}

inline constexpr Layout full_layout{};
inline constexpr std::size_t narrowest_table_width = [] {
  Layout layout;
  for (const GiveWay& step : give_way) layout.set_width(step.column, step.width);
  return layout.table_width();
}();

constexpr std::size_t width(Id id) { return table[id].width; }
constexpr std::size_t offset(Id id) { return full_layout.offset(id); }

static_assert(full_layout.line_width() == line_width, "the columns must fill the line");
static_assert(layout_for(table_width) == full_layout);
static_assert(std::string_view("(ALRT)").size() <= width(Time));

// The detail line at the table's own width.
inline constexpr std::size_t detail_indent = full_layout.detail_indent();
inline constexpr std::size_t detail_width = full_layout.detail_width();
inline constexpr std::size_t headline_width = full_layout.headline_width();

// Inside the volume cell: the volume text, then the ratio in "(", ratio, "x)".
inline constexpr std::size_t volume_text_width = 6;
inline constexpr std::size_t ratio_width = width(Volume) - volume_text_width - 3;

}  // namespace kavrel_tui::columns
