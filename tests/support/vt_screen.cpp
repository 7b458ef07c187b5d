/*
 * Turns the screen of a libvterm terminal into strings that tests can compare. VtScreen feeds
 * bytes to the emulator and remembers its size; the two free functions walk the cells of any
 * libvterm screen, one keeping attributes and the other only the visible text.
 */
#include "vt_screen.hpp"

#include <fmt/format.h>
#include <vterm.h>

#include <cstdint>
#include <iterator>

#include "display/text.hpp"

namespace kavrel_test {
namespace {

// The default flags are tested first because a default colour also carries an indexed or RGB
// value. Red 255, green 0, blue 16 gives "#ff0010".
std::string colour_text(const VTermColor& colour) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return "default";
  if (VTERM_COLOR_IS_INDEXED(&colour)) return fmt::format("{}", colour.indexed.idx);
  return fmt::format("#{:02x}{:02x}{:02x}", colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

}  // namespace

// A bold A in default colours becomes "[A|w1|default/default|b]"; an empty cell has nothing before
// the first bar.
std::vector<std::string> describe_cells(VTermScreen* screen, int rows, int columns) {
  std::vector<std::string> described;
  for (int row = 0; row < rows; ++row) {
    std::string line;
    for (int column = 0; column < columns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      // The second column of a wide character has no text of its own (libvterm
      // may keep stale marks there, which no terminal shows).
      std::string chars = "wide";
      // libvterm puts -1 in the first character of the column that a wide character spills into.
      if (cell.chars[0] != static_cast<uint32_t>(-1)) {
        chars.clear();
        // The list ends at a zero, or at the array's end when combining marks fill it.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) kavrel_tui::append_utf8(chars, cell.chars[i]);
      }
      const auto& a = cell.attrs;
      fmt::format_to(std::back_inserter(line), "[{}|w{}|{}/{}|{}{}{}{}{}{}]", chars, static_cast<int>(cell.width), colour_text(cell.fg),
                     colour_text(cell.bg), a.bold ? "b" : "", a.underline ? "u" : "", a.italic ? "i" : "",
                     a.blink ? "k" : "", a.reverse ? "r" : "", a.strike ? "s" : "");
    }
    described.push_back(std::move(line));
  }
  return described;
}

std::vector<std::string> screen_rows(VTermScreen* screen, int rows, int columns) {
  std::vector<std::string> text_rows;
  for (int row = 0; row < rows; ++row) {
    std::string text;
    for (int column = 0; column < columns;) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      if (cell.chars[0] == 0) {
        text += ' ';
      } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) kavrel_tui::append_utf8(text, cell.chars[i]);
      }
      // Steps over the second column of a wide character, so its -1 marker is never encoded as
      // text. The fallback of 1 keeps the loop moving.
      column += cell.width > 0 ? cell.width : 1;
    }
    // For a row of spaces only, find_last_not_of returns npos; adding 1 wraps to 0 and the whole
    // row is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    text_rows.push_back(std::move(text));
  }
  return text_rows;
}

VtScreen::VtScreen(int rows, int columns) : vterm_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_reset(screen_, 1);
}

// The screen belongs to the terminal and is freed with it.
VtScreen::~VtScreen() { vterm_free(vterm_); }

// The parser keeps its state between calls, so an escape sequence may be split over two feeds.
void VtScreen::feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vterm_, bytes.data(), bytes.size());
}

void VtScreen::resize(int rows, int columns) {
  // cells() and text() loop over these sizes, so they must change together with the emulator's.
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
}

std::pair<int, int> VtScreen::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return {position.row, position.col};
}

std::string VtScreen::text() const {
  std::string text;
  for (const auto& row : screen_rows(screen_, rows_, columns_)) text += row + "\n";
  return text;
}

}  // namespace kavrel_test
