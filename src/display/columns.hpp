#pragma once
// The table's columns, once: the column header and every cell take their widths
// from here, and the widths are checked at compile time to fill the line.
#include <array>
#include <cstddef>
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

constexpr std::size_t width(Id id) { return table[id].width; }

// Where a column starts on the line.
constexpr std::size_t offset(Id id) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < id; ++i) at += table[i].gap + table[i].width;
  return at + table[id].gap;
}

static_assert(offset(News) + width(News) == line_width, "the columns must fill the line");
static_assert(std::string_view("(ALRT)").size() <= width(Time));

// The detail line of standard mode starts under the symbol and runs to the end.
inline constexpr std::size_t detail_indent = offset(Symbol);
inline constexpr std::size_t detail_width = line_width - detail_indent;
// Its headline follows the three columns of ">> ".
inline constexpr std::size_t headline_width = detail_width - 3;

// Inside the volume cell: the volume text, then the ratio in "(", ratio, "x)".
inline constexpr std::size_t volume_text_width = 6;
inline constexpr std::size_t ratio_width = width(Volume) - volume_text_width - 3;

}  // namespace kavrel_tui::columns
