/*
 * Puts the quit keys and the keys of one view into a single list, then flows that list into equal
 * columns. help_lines() measures the widest entry, derives the column and row counts from it, and
 * has entry_text() render each cell for the line it lands on. The layout follows the tables, so a
 * key added or reworded there changes the layout with no other edit.
 */
#include "display/help_text.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "display/text.hpp"

namespace kavrel_tui {
namespace {

struct KeyHelp {
  std::string_view keys;
  std::string_view text;
};

// Holds the longest key text, "q Q Esc ^C", exactly; a longer one would not be cut and would push
// its description out of line.
constexpr std::size_t keys_width = 10;
constexpr std::size_t column_gap = 2;

constexpr KeyHelp quit_keys[] = {
    {"q Q Esc ^C", "quit, from every view"},
    {"", "(q quits even in the / prompt)"},
};
constexpr KeyHelp table_keys[] = {
    {"\xE2\x86\x93 j  \xE2\x86\x91 k", "select the next, previous row"},
    {"PgDn PgUp", "a page down, up"},
    {"End G", "the oldest alert kept"},
    {"Home g", "newest first and live again"},
    {"Enter", "all of the selected alert"},
    {"/", "find a symbol; empty: show all"},
    {"o", "hand the symbol off ([handoff])"},
    {"y", "copy the symbol (OSC 52)"},
    {"s", "order: newest, move %, rel vol, tier"},
    {"w", "watch or unwatch it, this run only"},
    {"r", "read the file's filters, watchlist"},
    {"p", "pause or resume the table"},
    {"m", "mute or unmute the bell"},
    {"?", "this help; any other key closes it"},
};
constexpr KeyHelp detail_keys[] = {
    {"\xE2\x86\x93 j  \xE2\x86\x91 k", "scroll a line down, up"},
    {"PgDn PgUp", "scroll a page down, up"},
    {"Enter Bksp", "back to the table"},
    {"Home g", "newest first and live again"},
    {"/", "find a symbol; empty: show all"},
    {"o", "hand the symbol off ([handoff])"},
    {"y", "copy the symbol (OSC 52)"},
    {"w", "watch or unwatch it, this run only"},
    {"r", "read the file's filters, watchlist"},
    {"p", "pause or resume the table"},
    {"m", "mute or unmute the bell"},
    {"?", "this help; any other key closes it"},
};

std::string entry_text(const KeyHelp& entry, std::size_t width, const Theme& theme) {
  std::string text;
  std::string keys = std::string(entry.keys);
  // Padding goes by display width, not bytes: an arrow is three bytes but one column, so the first
  // row of each view's keys is 12 bytes and 8 columns.
  if (display_width(keys) < keys_width) keys.append(keys_width - display_width(keys), ' ');
  text += theme.title;
  text += keys;
  text += theme.reset;
  text += ' ';
  // The keys and the space after them take 11 columns, so a cell of 47 leaves 36 for the text. The
  // test keeps the unsigned subtraction from wrapping in a narrower cell.
  const std::size_t room = width > keys_width + 1 ? width - keys_width - 1 : 0;
  append_left_in(text, shorten(entry.text, room), room);
  return text;
}

}  // namespace

std::vector<std::string> help_lines(HelpFor view, std::size_t width, const Theme& theme) {
  std::vector<KeyHelp> entries(std::begin(quit_keys), std::end(quit_keys));
  const std::span<const KeyHelp> own = view == HelpFor::Table ? std::span<const KeyHelp>(table_keys)
                                                              : std::span<const KeyHelp>(detail_keys);
  entries.insert(entries.end(), own.begin(), own.end());

  std::size_t widest = 0;
  for (const auto& entry : entries) widest = std::max(widest, keys_width + 1 + display_width(entry.text));
  // The last column needs no gap after it, hence the gap added to the width. The table's widest
  // entry is 47 columns, so a width of 96 gives 98 / 49 = 2 columns and 8 rows for its 16 entries,
  // while 95 gives one. At least one column keeps the next division from being by zero.
  const std::size_t columns = std::max<std::size_t>(1, (width + column_gap) / (widest + column_gap));
  const std::size_t rows = (entries.size() + columns - 1) / columns;
  // A single column takes the whole width, so its text is shortened only when the terminal is
  // narrower than the entry.
  const std::size_t cell = columns == 1 ? width : widest;
  // Down each column first, so the quit keys stand together at the top left.
  std::vector<std::string> lines(rows);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string& line = lines[i % rows];
    if (i >= rows) line.append(column_gap, ' ');
    line += entry_text(entries[i], cell, theme);
  }
  return lines;
}

}  // namespace kavrel_tui
