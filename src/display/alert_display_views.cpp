// The views of display.interactive over the kept rows: a held table with its
// selection, the detail view of one alert, the help and the search prompt.
#include <fmt/format.h>

#include <algorithm>

#include "display/alert_display.hpp"
#include "display/cells.hpp"
#include "display/columns.hpp"
#include "display/cursor.hpp"
#include "display/detail_view.hpp"
#include "display/frame_lines.hpp"
#include "display/text.hpp"

namespace kavrel_tui {
namespace {

// The prompt stops taking characters at this length; further typing is ignored until something is
// erased.
constexpr std::size_t longest_symbol = 12;

// The line in the selection's style, taken up again after every reset inside it.
void append_highlighted(std::string& out, std::string_view line, const Theme& theme) {
  out += theme.selected;
  // An empty reset skips the loop: find would match the empty text at every position, so at would
  // never move on and the loop would not end.
  for (std::size_t at = 0; !theme.reset.empty();) {
    const std::size_t found = line.find(theme.reset, at);
    if (found == std::string_view::npos) {
      line.remove_prefix(at);
      break;
    }
    const std::size_t end = found + theme.reset.size();
    out += line.substr(at, end - at);
    out += theme.selected;
    at = end;
  }
  out += line;
  out += theme.reset;
}

// Columns on screen: the escape sequences of the views' own colours take none.
std::size_t visible_width(std::string_view text) {
  std::size_t width = 0;
  while (!text.empty()) {
    // An escape sequence is taken to run up to the next 'm', and one that has no 'm' swallows the
    // rest of the text. "\x1b[1mAB\x1b[0m" measures 0 before the first escape, 2 for AB and 0
    // after the last, so 2 in all.
    const std::size_t escape = text.find('\x1b');
    width += display_width(text.substr(0, escape));
    if (escape == std::string_view::npos) break;
    const std::size_t end = text.find('m', escape);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return width;
}

bool symbol_character(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'.' || c == U'-';
}

// Scans all positions the view holds for the earliest and latest time, so the result does not
// depend on the order the view is sorted in. Both dereferences need the view to give a serial for
// each position below its size, and that row to be still in the list.
std::string search_summary(const AlertList& list, const TableView& view, const std::string& symbol) {
  const std::size_t count = view.size(list, 0);
  if (count == 0) return fmt::format("{}: no alerts", symbol);
  quorvane_common::alerts::Instant first = list.find(*view.serial_at(list, 0, 0))->row.timestamp;
  quorvane_common::alerts::Instant last = first;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& row = list.find(*view.serial_at(list, 0, i))->row;
    first = std::min(first, row.timestamp);
    last = std::max(last, row.timestamp);
  }
  if (count == 1) return fmt::format("{}: 1 alert, {}", symbol, local_time_text(first));
  return fmt::format("{}: {} alerts, {}\xE2\x80\x93{}", symbol, count, local_time_text(first), local_time_text(last));
}

}  // namespace

// The pointer leads into detail_ or into a slot of the list. The next push_front may overwrite
// that slot, so a caller copies what it wants to keep.
const ShownAlert* AlertDisplay::selected() const {
  // The alert being read, even once a burst has pushed it out of the list.
  if (detail_) return &*detail_;
  const auto serial = view_.selected();
  return serial ? list_.find(*serial) : nullptr;
}

// Ends in render(), so callers set the screen, the selection and the scroll offset first.
void AlertDisplay::view_changed() {
  footer_line_.clear();
  writer_.forget();
  render();
}

void AlertDisplay::move_selection(Movement movement) {
  const std::size_t first = first_shown_row();
  view_.move(list_, first, movement, display_lines_);
  view_changed();
}

void AlertDisplay::go_live() {
  view_.go_live();
  screen_ = Screen::Table;
  detail_.reset();
  view_changed();
}

void AlertDisplay::cycle_order() {
  const std::size_t first = first_shown_row();
  view_.cycle_order(list_, first);
  view_changed();
}

void AlertDisplay::open_detail() {
  const ShownAlert* shown = selected();
  if (!shown) {
    show_nothing_selected();
    return;
  }
  // A copy rather than a pointer, because a full list reuses the slot of its oldest row and the
  // alert would change under the reader.
  detail_ = *shown;
  screen_ = Screen::Detail;
  view_scroll_ = 0;
  view_lines_stale_ = true;
  view_changed();
}

void AlertDisplay::show_help() {
  // Kept for two uses: close_view returns to this screen, and build_view_lines chooses the help
  // text that belongs to it.
  help_from_ = screen_;
  screen_ = Screen::Help;
  view_scroll_ = 0;
  view_lines_stale_ = true;
  view_changed();
}

void AlertDisplay::close_view() {
  // Help opened over a detail goes back to that detail, and its copy of the alert stays. In the
  // other cases the table returns and the copy is dropped, so selected() follows the view's
  // selection again.
  screen_ = screen_ == Screen::Help ? help_from_ : Screen::Table;
  if (screen_ == Screen::Table) detail_.reset();
  view_scroll_ = 0;
  view_lines_stale_ = true;
  view_changed();
}

bool AlertDisplay::view_scrolls() {
  if (screen_ == Screen::Table) return false;
  // The answer depends on the number of lines, so stale ones are rebuilt before they are counted.
  if (view_lines_stale_) build_view_lines();
  return view_lines_.size() > content_lines();
}

void AlertDisplay::scroll_view(Movement movement) {
  if (!view_scrolls()) return;
  const std::size_t page = std::max<std::size_t>(content_lines(), 1);
  // Cannot wrap below zero, since view_scrolls() has just found more lines than fit. With 30 lines
  // and room for 12, last is 18, and a page down from 10 reaches 22 and is brought back to 18.
  const std::size_t last = view_lines_.size() - content_lines();
  switch (movement) {
    case Movement::Down: view_scroll_ += 1; break;
    // The offset is unsigned: taking off no more than it holds stops it at 0 instead of wrapping
    // to a huge value.
    case Movement::Up: view_scroll_ -= std::min<std::size_t>(view_scroll_, 1); break;
    case Movement::PageDown: view_scroll_ += page; break;
    case Movement::PageUp: view_scroll_ -= std::min(view_scroll_, page); break;
    case Movement::Oldest: view_scroll_ = last; break;
  }
  view_scroll_ = std::min(view_scroll_, last);
  render();
}

void AlertDisplay::open_prompt() {
  // Holding a value, even an empty one, is what marks the prompt as open.
  prompt_.emplace();
  view_changed();
}

void AlertDisplay::prompt_type(char32_t character) {
  if (!prompt_ || !symbol_character(character) || prompt_->size() >= longest_symbol) return;
  // Narrowing loses nothing here, because symbol_character has let only ASCII through.
  const char c = static_cast<char>(character);
  prompt_->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  view_changed();
}

void AlertDisplay::prompt_erase() {
  if (!prompt_ || prompt_->empty()) return;
  prompt_->pop_back();
  view_changed();
}

void AlertDisplay::prompt_enter() {
  if (!prompt_) return;
  std::string symbol = std::move(*prompt_);
  prompt_.reset();
  const std::size_t first = first_shown_row();
  // The search comes before the summary, which counts what the view holds afterwards. An empty
  // entry is handed to the view too, but leaves the summary text alone.
  view_.find(list_, first, symbol);
  if (!symbol.empty()) search_summary_ = search_summary(list_, view_, symbol);
  screen_ = Screen::Table;
  view_changed();
}

void AlertDisplay::toggle_watch() {
  const ShownAlert* shown = selected();
  if (!shown) {
    show_nothing_selected();
    return;
  }
  const std::string symbol = shown->row.symbol;
  const bool watched = filter_.toggle_watch(symbol);
  mark_watched();
  if (detail_ && detail_->watched != watched) {
    // Its row may have left the list, where the marks are set.
    detail_->watched = watched;
    // The built lines still carry the old mark; the flag has them made again at the next drawing.
    view_lines_stale_ = true;
  }
  show_notice(fmt::format("{} {} the watchlist for this run", symbol, watched ? "on" : "off"), false);
}

void AlertDisplay::keep_news(quorvane_common::alerts::NewsContext context) {
  if (!kept_news_) return;
  make_printable(context.symbol);
  // Compared before the move below, after which the symbol may no longer hold its text.
  const bool concerns_view = detail_ && detail_->row.symbol == context.symbol;
  kept_news_->keep(std::move(context));
  if (!concerns_view) return;
  view_lines_stale_ = true;
  render();
}

void AlertDisplay::copy_to_clipboard(std::string_view text) {
  // OSC 52: the terminal puts the base64 text on the system clipboard ("c").
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string sequence = "\x1b]52;c;";
  // Three bytes form 24 bits, written as four indexes of 6 bits each. Bytes missing at the end
  // count as zero and show as '='. "AB" gives the group 0x414200, the indexes 16, 20 and 8, and so
  // "QUI=".
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // Through unsigned char, as a byte above 127 could otherwise be negative and fill the upper
    // bits of the group.
    std::uint32_t group = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) group |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) group |= static_cast<unsigned char>(text[i + 2]);
    sequence += alphabet[(group >> 18) & 63];
    sequence += alphabet[(group >> 12) & 63];
    sequence += i + 1 < text.size() ? alphabet[(group >> 6) & 63] : '=';
    sequence += i + 2 < text.size() ? alphabet[group & 63] : '=';
  }
  sequence += '\a';
  writer_.pass_through(sequence);
}

void AlertDisplay::append_held_rows(std::size_t first) {
  const auto selected_position = view_.selected_position();
  // A window made lower keeps the selected row in sight.
  std::size_t top = view_.top();
  // With 10 rows on screen, top at 0 and position 14 selected, top becomes 5 and the selected row
  // is the last one drawn. Only this local copy moves; the view keeps its own top.
  if (selected_position && display_lines_ > 0 && *selected_position >= top + display_lines_)
    top = *selected_position + 1 - display_lines_;
  std::size_t drawn = 0;
  for (std::size_t position = top; drawn < display_lines_; ++position) {
    const auto serial = view_.serial_at(list_, first, position);
    const ShownAlert* shown = serial ? list_.find(*serial) : nullptr;
    if (!shown) break;
    // An empty selected_position equals no position, so without a selection the rows are all
    // copied as they are.
    if (position == selected_position) {
      append_selected(*shown);
    } else {
      frame_ += shown->lines;
    }
    ++drawn;
  }
  // Blank lines make up for the rows not drawn, so the table keeps its height whatever the list
  // holds.
  append_repeated(frame_, empty_line_, (display_lines_ - drawn) * lines_per_alert_);
}

void AlertDisplay::append_selected(const ShownAlert& shown) {
  // The row's own framed lines, their text highlighted: nothing is formatted again.
  const Box& box = theme_.box;
  // Counts bytes, not columns, and must match the framing around each stored line: line start,
  // frame colour, border and reset in front; colour, border, reset and newline behind. If the
  // framing changes and these do not, the cuts below fall inside an escape sequence.
  const std::size_t before = cursor::line_start.size() + theme_.frame.size() + box.vertical.size() + theme_.reset.size();
  const std::size_t after = theme_.frame.size() + box.vertical.size() + theme_.reset.size() + 1;
  std::string_view lines = shown.lines;
  std::string_view lead = theme_.selection_marker;
  while (lines.size() > before + 1 + after) {
    const std::size_t end = lines.find('\n') + 1;
    const std::string_view line = lines.substr(0, end);
    frame_ += line.substr(0, before);
    // Takes the place of the first character of the text, which the next line leaves out. The
    // marker stands on the alert's first line, and a space on those that follow.
    frame_ += lead;
    append_highlighted(frame_, line.substr(before + 1, line.size() - before - 1 - after), theme_);
    frame_ += line.substr(line.size() - after);
    lines.remove_prefix(end);
    lead = " ";
  }
}

void AlertDisplay::build_view_lines() {
  view_lines_stale_ = false;
  std::vector<std::string> lines;
  if (screen_ == Screen::Help) {
    lines = help_lines(help_from_ == Screen::Detail ? HelpFor::Detail : HelpFor::Table, layout_.line_width(), theme_);
  } else if (detail_) {
    lines = detail_lines(detail_->row, kept_news_ ? kept_news_->find(detail_->row.symbol) : nullptr, detail_->watched,
                         layout_.line_width(), theme_);
  }
  view_lines_.clear();
  for (auto& line : lines) {
    // Measured without colour sequences, since counting their bytes would pad too little and pull
    // the right border inwards.
    const std::size_t width = visible_width(line);
    if (width < layout_.line_width()) line.append(layout_.line_width() - width, ' ');
    std::string framed;
    append_framed(framed, line, theme_);
    view_lines_.push_back(std::move(framed));
  }
}

void AlertDisplay::append_view_lines() {
  if (view_lines_stale_) build_view_lines();
  const std::size_t shown_lines = content_lines();
  // Limited again here because a rebuild may leave fewer lines, or the window may have grown,
  // since the last scroll. This also keeps the subtraction below from wrapping.
  view_scroll_ = std::min(view_scroll_, view_lines_.size() > shown_lines ? view_lines_.size() - shown_lines : 0);
  const std::size_t drawn = std::min(view_lines_.size() - view_scroll_, shown_lines);
  for (std::size_t i = 0; i < drawn; ++i) frame_ += view_lines_[view_scroll_ + i];
  append_repeated(frame_, empty_line_, shown_lines - drawn);
}

}  // namespace kavrel_tui
