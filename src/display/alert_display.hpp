#pragma once
// The alert table: the list of shown alerts and its drawing below a fixed title
// and legend, redrawn in place with escape sequences. It never asks the terminal
// for its size: widths are fixed and the height comes from the settings, or,
// with fit_terminal, both come from the sizes it is handed.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_row.hpp"
#include "alerts/enums.hpp"
#include "alerts/news_context.hpp"
#include "display/alert_filter.hpp"
#include "display/alert_list.hpp"
#include "display/columns.hpp"
#include "display/help_text.hpp"
#include "display/kept_news.hpp"
#include "display/table_view.hpp"
#include "display/source_state.hpp"
#include "display/display_settings.hpp"
#include "display/frame_writer.hpp"
#include "display/terminal_size.hpp"
#include "display/theme.hpp"

namespace kavrel_tui {

class AlertDisplay {
 public:
  // The footer's clock; tests pass a fixed one.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `version` is the program's, which the footer names.
  AlertDisplay(const DisplayConfig& config, quorvane_common::alerts::QualityTier min_tier, std::string_view version,
               std::ostream& out, Clock clock = &std::chrono::system_clock::now);

  // The title and legend, then the empty lines that render will overwrite.
  // Written before the terminal is in raw mode: plain line feeds.
  void print_header();
  // Redraws the whole block in place and flushes once; with redraw = "changes"
  // the bytes are held until send_output, so that a burst's frames go in a few
  // writes.
  void render();
  bool holds_output() const { return writer_.holds_output(); }
  void send_output() { writer_.send_held(); }
  // Blanks the block and leaves the cursor on its first line.
  void clear();

  // Drops a row below the minimum tier, and counts one the filter hides;
  // otherwise rings the bell for tier A (when enabled and not muted), puts the
  // row in front, marks it when watched, cuts the list to the cap and redraws.
  // True when the row was taken.
  bool add_alert(quorvane_common::alerts::AlertRow row);
  // Whether add_alert would take the row: its tier and the filter let it through.
  bool takes(const quorvane_common::alerts::AlertRow& row) const {
    return row.tier <= min_tier_ && filter_.judge(row).shown;
  }
  // Marks every row of `symbol` with the news and redraws once if any matched.
  // An absent sentiment leaves each row's own. The rows share the one keyword list.
  void apply_news(std::string_view symbol, std::string headline, std::optional<std::string> news_time,
                  std::vector<std::string> keywords, std::optional<float> sentiment);

  // With show_connection, the source's state in the footer, redrawn when it
  // changes; `reason` says why it is disconnected.
  void set_connected(bool connected, std::string_view reason = {});
  // With fit_terminal, the table's height follows the terminal's: before the
  // header it sets the first layout; after it, the screen is drawn anew.
  // Without it, the size only tells the changes-only redraw what fits.
  void resize(TerminalSize size);

  // The filters in force for the rows that arrive next; the watchlist's marks
  // follow on the rows already held, drawn by the next render.
  void set_filter(AlertFilter filter);
  // The rows the filter has hidden since the start.
  std::size_t filtered() const { return filtered_; }

  // Paused, the table keeps the rows it shows while alerts go on arriving and
  // counting; resumed, it shows the newest at once.
  void set_paused(bool paused);
  bool paused() const { return paused_; }
  // Muted, no alert rings the bell.
  void set_muted(bool muted);
  bool muted() const { return muted_; }
  // A line in the footer for a few seconds: a problem in yellow.
  static constexpr std::chrono::seconds notice_duration{5};
  void show_notice(std::string text, bool problem);

  // With interactive only: the views over the kept rows (alert_display_views.cpp).
  // What stands in the table's place.
  enum class Screen : std::uint8_t { Table, Detail, Help };
  Screen screen() const { return screen_; }
  const TableView& view() const { return view_; }
  // The selected row, or the one the detail view shows; none when nothing is selected.
  const ShownAlert* selected() const;
  // What a key that acts on the selected row says when there is none.
  void show_nothing_selected() { show_notice("select a row first (\xE2\x86\x93 or j)", false); }
  // Moves the selection (the first movement selects the top row) and holds the table still.
  void move_selection(Movement movement);
  // The newest rows, live, in their own order, nothing selected.
  void go_live();
  void cycle_order();
  // The detail view of the selected row; back to the table with the same row selected.
  void open_detail();
  // Scrolls the detail or help view when it is taller than the box.
  void scroll_view(Movement movement);
  // Whether the help is taller than the box, so the scroll keys move it.
  bool view_scrolls();
  void show_help();
  void close_view();
  // The search prompt in the footer: `type` takes a symbol's characters only,
  // `enter` shows the symbol's rows (every row when empty) and closes it.
  void open_prompt();
  bool prompt_open() const { return prompt_.has_value(); }
  void prompt_type(char32_t character);
  void prompt_erase();
  void prompt_enter();
  // The selected row's symbol on the watchlist for this run, or off it.
  void toggle_watch();
  // The newest news context of a symbol, for the detail view.
  bool keeps_news() const { return kept_news_.has_value(); }
  void keep_news(quorvane_common::alerts::NewsContext context);
  // Hands text to the terminal's clipboard (OSC 52).
  void copy_to_clipboard(std::string_view text);

  const AlertList& alerts() const { return list_; }
  // The styles in force, for every view drawn around the table.
  const Theme& theme() const { return theme_; }
  // The lines of the block that render redraws: blank line, borders, header, content.
  std::size_t block_height() const { return block_height_; }
  // The alerts the table has room for.
  std::size_t display_lines() const { return display_lines_; }

 private:
  void draw_lines(ShownAlert& shown);
  void build_frame();
  std::size_t legend_columns() const { return size_ ? size_->columns : SIZE_MAX; }
  // Paused, the rows shown are those that were newest at the pause: this far down the list.
  std::size_t first_shown_row() const { return paused_ ? std::min(paused_new_, list_.size()) : 0; }
  void append_frame();
  void append_footer();
  void redraw_screen();
  void build_footer(std::chrono::sys_seconds second);
  void append_held_rows(std::size_t first);
  void append_selected(const ShownAlert& shown);
  void append_view_lines();
  void build_view_lines();
  void view_changed();
  void mark_watched();
  std::size_t content_lines() const { return display_lines_ * lines_per_alert_; }

  AlertList list_;
  std::size_t display_lines_;
  bool audio_alerts_;
  DisplayMode mode_;
  std::size_t lines_per_alert_;
  quorvane_common::alerts::QualityTier min_tier_;
  std::string version_;
  std::size_t block_height_;
  FrameWriter writer_;
  Clock clock_;
  std::string frame_top_;   // the same in every frame: blank line, top border, column header
  std::string empty_line_;  // a content line that no row uses
  std::string frame_;       // reused by every frame: the block's lines
  std::string screen_top_;  // what comes before them when the whole screen is drawn anew
  std::string line_;
  // The footer line changes only with the clock's second, the number of rows and
  // the counts of new rows below: a burst of alerts redraws with the same one.
  std::string footer_line_;
  std::chrono::sys_seconds footer_second_{};
  std::size_t footer_count_ = 0;
  // The counts of new rows, paused and held, change with every alert while their
  // width seldom does: their digits are written over where they stand in the line.
  struct FooterCount {
    std::size_t value = 0;
    std::size_t at = 0;      // in footer_line_
    std::size_t length = 0;  // none: not in the line, or not where it can be written over
  };
  bool update_count(FooterCount& count, std::size_t value);
  FooterCount footer_paused_new_;
  FooterCount footer_held_new_;

  Theme theme_;
  columns::Layout layout_;  // the table's own, or with fit_terminal the terminal's
  std::optional<SourceState> source_;  // with show_connection only

  // Opt-in: set by [filter] and the interactive keys.
  AlertFilter filter_;
  std::size_t filtered_ = 0;
  bool paused_ = false;
  std::size_t paused_new_ = 0;  // rows taken while paused: the shown ones are this far down the list
  bool muted_ = false;
  std::optional<std::string> notice_;
  bool notice_is_problem_ = false;
  std::chrono::system_clock::time_point notice_until_{};

  // With fit_terminal only: the terminal is too small for any table (a notice
  // stands in its place), or too small for the legend above it.
  bool fit_terminal_;
  bool header_printed_ = false;
  bool too_small_ = false;
  bool legend_shown_ = true;
  std::optional<TerminalSize> size_;

  // With interactive only.
  bool interactive_;
  TableView view_;
  Screen screen_ = Screen::Table;
  Screen help_from_ = Screen::Table;
  std::optional<std::string> prompt_;
  std::string search_summary_;  // the footer's line of a search
  std::optional<KeptNews> kept_news_;
  // The framed lines of the detail or help view, built when they change.
  std::vector<std::string> view_lines_;
  bool view_lines_stale_ = true;
  // The row the detail view shows, a copy: it stays readable while a burst pushes
  // it out of the list; a change to the listed row reaches it.
  std::optional<ShownAlert> detail_;
  std::size_t view_scroll_ = 0;
};

}  // namespace kavrel_tui
