/*
 * Keeps the accepted alerts as ready-drawn text lines and joins them, between a cached top and a
 * cached footer, into one block that is redrawn in place. A new row is filtered, made printable,
 * put in front of the list and drawn once by draw_lines; render then only concatenates stored
 * lines and hands them to the writer. What is cached must be renewed by whoever changes its
 * source: build_frame and draw_lines after a new layout, draw_lines after a changed row, and an
 * emptied footer_line_ after a state change that append_footer does not compare itself.
 */
#include "display/alert_display.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "display/cells.hpp"
#include "display/columns.hpp"
#include "display/cursor.hpp"
#include "display/frame_lines.hpp"
#include "display/text.hpp"

namespace kavrel_tui {
namespace {

using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::QualityTier;
using quorvane_common::alerts::SharedTexts;

using cursor::line_start;
constexpr std::size_t frame_lines = 4;  // blank line, top border, column header, footer

// The lowest terminal a table fits: its frame, one alert and the cursor's line below.
constexpr std::size_t min_rows(std::size_t lines_per_alert) { return frame_lines + lines_per_alert + 1; }
constexpr std::string_view table_title = " ALERTS ";  // after the top border's first rule

// A shared list is never changed in place: one with anything to replace becomes a
// printable copy.
void make_texts_printable(SharedTexts& texts) {
  if (std::ranges::all_of(texts, [](const std::string& text) { return is_printable(text); })) return;
  std::vector<std::string> copy = texts.texts();
  for (auto& text : copy) make_printable(text);
  texts = SharedTexts(std::move(copy));
}

// Peer text is made printable once, when the row arrives, so no frame ever
// carries a control character from the network.
void make_row_printable(AlertRow& row) {
  make_printable(row.symbol);
  make_printable(row.volume_display);
  make_printable(row.tier_display);
  for (auto* text : {&row.country, &row.float_display, &row.company_name, &row.sector, &row.industry,
                     &row.data_source, &row.news_headline}) {
    // The first star reaches the optional field, the second its text; an absent field stays
    // absent.
    if (*text) make_printable(**text);
  }
  make_texts_printable(row.breaking_news_keywords);
}

std::string_view mode_name(DisplayMode mode) { return mode == DisplayMode::Compact ? "compact" : "standard"; }

// The title and legend above the table.
// The legend's line of alert types is split in two on a terminal too narrow for it.
std::string legend_text(const Theme& theme, std::size_t columns) {
  using quorvane_common::alerts::AlertType;
  const std::string_view reset = theme.reset;
  std::string header;
  header += fmt::format("{}Kavrel{}\n", theme.title, reset);
  header += fmt::format("{}Monitoring: quorvane.alerts.evaluated{}\n\n", theme.dim, reset);
  header += fmt::format("{}Alert Types:{}\n", theme.dim, reset);
  header += "  ";
  const std::pair<AlertType, std::string_view> types[] = {
      {AlertType::HodBreak, "H HOD Break  "},   {AlertType::LodBreak, "L LOD Break  "},
      {AlertType::VolumeAcceleration, "V Vol Accel  "}, {AlertType::TopReversal, "T Top Rev  "},
      {AlertType::BottomReversal, "B Bot Rev  "}, {AlertType::Squeeze, "S Squeeze  "},
      {AlertType::MicroSqueeze, "M \xCE\xBCSqueeze"}};
  // Starts at 2 for the indent. With the labels below it comes to 2 + 3*13 + 3*11 + 10 = 84
  // columns, so a terminal of 84 columns gets the split line and one of 85 the single line.
  std::size_t width = 2;
  for (const auto& [type, label] : types) width += display_width(label);
  // The last column is left free, as by the notice below.
  const bool split = width >= columns;
  for (const auto& [type, label] : types) {
    if (split && type == AlertType::BottomReversal) {
      while (header.ends_with(' ')) header.pop_back();
      header += "\n  ";
    }
    header += fmt::format("{}{}{}{}", theme.of_type(type), label.substr(0, 1), reset, label.substr(1));
  }
  header += "\n\n";
  header += fmt::format("{}Quality Tiers:{}\n", theme.dim, reset);
  header += fmt::format("  {}A{} High  {}B{} Medium  {}C{} Low\n\n", theme.of_tier(QualityTier::A), reset,
                        theme.of_tier(QualityTier::B), reset, theme.of_tier(QualityTier::C), reset);
  header += fmt::format("{}Columns:{}\n", theme.dim, reset);
  header += "  RS = Reverse Split Date (if recent)\n";
  header += "  NEWS = Breaking News Keywords\n\n";
  return header;
}

// One line in place of a table that cannot fit, cut to the terminal's width.
std::string too_small_notice(TerminalSize size, std::size_t lines_per_alert, const Theme& theme) {
  const std::string notice = fmt::format("Terminal too small ({}x{}): the alert table needs {}x{}", size.columns,
                                         size.rows, columns::narrowest_table_width, min_rows(lines_per_alert));
  // Stopping one column short keeps the cursor from wrapping. The test for more than 1 column
  // keeps the unsigned subtraction from running below zero.
  return fmt::format("{}{}{}", theme.caution, first_columns(notice, size.columns > 1 ? size.columns - 1 : 0),
                     theme.reset);
}

}  // namespace

// The block height computed here from the settings holds until resize replaces it under
// fit_terminal. It reads lines_per_alert_, which therefore has to stay declared before
// block_height_ in the class.
AlertDisplay::AlertDisplay(const DisplayConfig& config, QualityTier min_tier, std::string_view version,
                           std::ostream& out, Clock clock)
    : list_(config.max_alerts),
      display_lines_(config.display_lines),
      audio_alerts_(config.audio_alerts),
      mode_(config.display_mode),
      lines_per_alert_(config.display_mode == DisplayMode::Compact ? 1 : 2),
      min_tier_(min_tier),
      version_(version),
      block_height_(config.display_lines * lines_per_alert_ + frame_lines),
      writer_(out, config.redraw, config.synchronized_output),
      clock_(std::move(clock)),
      theme_(make_theme(config.theme, config.ascii)),
      fit_terminal_(config.fit_terminal),
      interactive_(config.interactive) {
  if (interactive_) kept_news_.emplace();
  // Uses the member clock_, since the parameter has been moved from by now.
  if (config.show_connection) source_.emplace(clock_());
  build_frame();
}

// Fills the two pieces that depend only on the theme and the layout, so frames can copy them. It
// has to run again whenever layout_ changes, or the borders keep the old width.
void AlertDisplay::build_frame() {
  const Box& box = theme_.box;
  frame_top_.clear();
  frame_top_ += line_start;
  frame_top_ += '\n';
  frame_top_ += line_start;
  frame_top_ += theme_.frame;
  frame_top_ += box.top_left;
  frame_top_ += box.horizontal;
  frame_top_ += table_title;
  // The rule and the title already fill part of the inner width: of 100 columns, 1 goes to the
  // first rule and 8 to the title, which leaves 91 to draw before the corner.
  append_repeated(frame_top_, box.horizontal, layout_.inner_width() - 1 - display_width(table_title));
  frame_top_ += box.top_right;
  frame_top_ += theme_.reset;
  frame_top_ += '\n';
  append_framed(frame_top_, fmt::format("{}{}{}", theme_.dim, column_header_text(layout_), theme_.reset), theme_);

  empty_line_ = fmt::format("{}{}{}{}{}{}\n", line_start, theme_.frame, box.vertical, std::string(layout_.inner_width(), ' '),
                            box.vertical, theme_.reset);
}

void AlertDisplay::print_header() {
  // From here on resize redraws the screen; before this it only works out the layout.
  header_printed_ = true;
  std::string header;
  if (too_small_) {
    // Only resize sets too_small_, and it stores size_ first, so the size is present here.
    header = too_small_notice(*size_, lines_per_alert_, theme_);
  } else {
    header = legend_text(theme_, legend_columns());
  }
  // Reserves the block's lines and leaves the cursor just below them, the place from which clear
  // counts its way up.
  header.append(block_height_, '\n');
  writer_.write(header);
}

void AlertDisplay::set_connected(bool connected, std::string_view reason) {
  if (!source_ || !source_->set_connected(connected, clock_(), reason)) return;
  // append_footer does not compare the connection state, so the cached line has to be emptied for
  // the change to show.
  footer_line_.clear();
  render();
}

void AlertDisplay::resize(TerminalSize size) {
  writer_.set_terminal_size(size);
  if (!fit_terminal_) return;
  // Has to come before the legend is measured, because legend_columns reads size_ to decide
  // whether the legend is split, which adds a line.
  size_ = size;
  const std::size_t legend_lines =
      static_cast<std::size_t>(std::ranges::count(legend_text(theme_, legend_columns()), '\n'));
  const std::optional<columns::Layout> layout = columns::layout_for(size.columns);
  too_small_ = !layout || size.rows < min_rows(lines_per_alert_);
  if (too_small_) {
    // The notice takes one line. The layout and the row count keep their last values until a table
    // fits again.
    block_height_ = 1;
  } else {
    // Stored row lines were drawn for the old widths, so a new layout means drawing each of them
    // again. A change in height alone keeps them.
    if (*layout != layout_) {
      layout_ = *layout;
      view_lines_stale_ = true;
      build_frame();
      for (std::size_t i = 0; i < list_.size(); ++i) draw_lines(list_.entry(i));
      footer_line_.clear();
    }
    legend_shown_ = size.rows >= legend_lines + min_rows(lines_per_alert_);
    // Cannot run below zero: the checks above guarantee the frame, the cursor's line and one
    // alert, and the legend too when it is shown. With 40 rows, a 13-line legend and two lines per
    // alert, 40 - 5 - 13 = 22 lines give 11 alerts; the block is then 26 lines, which with the
    // legend and the cursor's line makes 40.
    const std::size_t room = size.rows - min_rows(0) - (legend_shown_ ? legend_lines : 0);
    display_lines_ = std::min(room / lines_per_alert_, max_display_lines);
    block_height_ = display_lines_ * lines_per_alert_ + frame_lines;
  }
  if (header_printed_) redraw_screen();
}

void AlertDisplay::redraw_screen() {
  screen_top_.clear();
  screen_top_ += cursor::clear_screen;
  // The terminal is in raw mode now: every line feed needs its carriage return.
  const std::string header = too_small_ ? too_small_notice(*size_, lines_per_alert_, theme_) : legend_shown_ ? legend_text(theme_, legend_columns()) : "";
  for (const char c : header) {
    if (c == '\n') screen_top_ += '\r';
    screen_top_ += c;
  }
  // Moves the cursor below the space for the block, where it also stands between ordinary redraws,
  // so the frame that follows can be drawn as usual.
  for (std::size_t i = 0; i < block_height_; ++i) screen_top_ += "\r\n";
  if (too_small_) {
    writer_.write(screen_top_);
    return;
  }
  frame_.clear();
  append_frame();
  writer_.draw(frame_, screen_top_);
}

void AlertDisplay::append_footer() {
  const auto now = clock_();
  // Expiry is only noticed while a frame is being built, so a notice stays on screen until the
  // first redraw at or after its end time.
  if (notice_ && now >= notice_until_) {
    notice_.reset();
    footer_line_.clear();
    writer_.forget();
  }
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  // The order matters: update_count writes into the cached line, so it runs only when nothing else
  // already calls for a rebuild. If the second count cannot be written over, the rebuild also
  // covers the first.
  if (footer_line_.empty() || second != footer_second_ || list_.size() != footer_count_ ||
      !update_count(footer_paused_new_, paused_ ? paused_new_ : 0) ||
      !update_count(footer_held_new_, view_.new_rows()))
    build_footer(second);
  frame_ += footer_line_;
}

// Returns false when the footer has to be rebuilt. Going from 10 to 11 overwrites two digits in
// place; going from 9 to 10 would shift the rest of the line and its padding, so it is refused. An
// unchanged value passes even when the count is not in the line.
bool AlertDisplay::update_count(FooterCount& count, std::size_t value) {
  if (value == count.value) return true;
  const fmt::format_int digits(value);
  if (count.length == 0 || digits.size() != count.length) return false;
  footer_line_.replace(count.at, count.length, digits.data(), digits.size());
  count.value = value;
  return true;
}

void AlertDisplay::build_footer(std::chrono::sys_seconds second) {
  footer_second_ = second;
  footer_count_ = list_.size();
  // `footer` is drawn, dim; `plain` is the same text without escape sequences, for its width.
  std::string footer = " ";
  std::string plain = " ";
  const auto add = [&](std::string_view text, std::string_view colour = {}) {
    if (!colour.empty()) footer += colour;
    footer += text;
    // Goes back to dim rather than to a full reset, because the text that follows belongs to the
    // dim footer.
    if (!colour.empty()) footer += theme_.dim;
    plain += text;
  };
  // A count's digits between `before` and `after`, in the caution colour; where they
  // stand is kept for update_count.
  const auto add_count = [&](FooterCount& count, std::string_view before, std::size_t value, std::string_view after) {
    const fmt::format_int digits(value);
    // Taken before add appends anything, as a byte offset into `footer`: with 40 bytes so far, a
    // 5-byte colour and "paused, " (8 bytes), the digits start at 53. The offset is moved to its
    // place in footer_line_ further down.
    count = {value, footer.size() + theme_.caution.size() + before.size(), digits.size()};
    add(fmt::format("{}{}{}", before, digits.str(), after), theme_.caution);
  };
  // A count that is not added below keeps value 0 and length 0, which update_count reads as
  // absent.
  footer_paused_new_ = {};
  footer_held_new_ = {};
  const std::size_t inner_width = layout_.inner_width();
  if (source_) {
    source_->append_text(clock_(), theme_, footer, plain);
    add(" - ");
  }
  add(fmt::format("{} - {} alerts ({})", local_time_text(second), list_.size(), mode_name(mode_)));
  // The opt-in parts; the version gives way to them when the line would be too wide,
  // and with fit_terminal to a narrow window.
  bool extras = source_ && source_->has_reason();
  if (filter_.hides_any()) {
    add(fmt::format(" - {} filtered", filtered_));
    extras = true;
  }
  if (paused_) {
    add(" - ");
    add_count(footer_paused_new_, "paused, ", paused_new_, " new");
    extras = true;
  }
  if (muted_) {
    add(" - muted");
    extras = true;
  }
  if (!view_.live()) {
    // A search takes precedence over the sort order; only one of the two is named.
    if (!view_.search().empty()) {
      add(" - ");
      add(search_summary_);
    } else if (view_.order() != RowOrder::Newest) {
      add(" - ");
      add(order_name(view_.order()));
    }
    add(" - ");
    add_count(footer_held_new_, "", view_.new_rows(), " new");
    extras = true;
  }
  // With the keys of interactive, the help names them all, q first.
  const std::string_view quit_hint = interactive_ ? " - ? help " : " - q ";
  const std::string version = fmt::format(" - v{}", version_);
  if (prompt_) {
    add(" - ");
    add(fmt::format("find: {}_", *prompt_), theme_.title);
  } else if (notice_) {
    // The columns taken by everything but the notice, the 3 being its " - ". With an inner width
    // of 100, 60 columns so far and the 5 of " - q ", 68 are used and the notice is shortened to
    // 32. With fewer than 4 columns left it is omitted.
    const std::size_t used = display_width(plain) + quit_hint.size() + 3;
    if (used + 4 <= inner_width) {
      add(" - ");
      add(shorten(*notice_, inner_width - used), notice_is_problem_ ? theme_.caution : std::string_view{});
    }
  } else if ((!extras && !fit_terminal_) || display_width(plain) + version.size() + quit_hint.size() <= inner_width) {
    add(version);
  }
  add(quit_hint);

  std::size_t length = display_width(plain);
  // A terminal of known width would wrap a longer footer: its end gives way.
  if (fit_terminal_ && length > inner_width) {
    footer = first_columns_styled(footer, inner_width);
    length = inner_width;
    // After the cut the digits may no longer be where they were recorded. A length of zero makes
    // the next change of either count rebuild the line instead of writing over something else.
    footer_paused_new_.length = footer_held_new_.length = 0;
  }
  const std::size_t padding = length < inner_width ? inner_width - length : 0;
  // An odd remainder goes to the right: 7 columns of padding become 3 on the left and 4 on the
  // right.
  const std::size_t left = padding / 2;
  footer_line_.clear();
  footer_line_ += line_start;
  footer_line_ += theme_.frame;
  footer_line_ += theme_.box.bottom_left;
  append_repeated(footer_line_, theme_.box.horizontal, left);
  footer_line_ += theme_.dim;
  // Both offsets counted from the start of `footer`. They must be shifted here, once the border
  // and colour are written and before `footer` itself is appended.
  footer_paused_new_.at += footer_line_.size();
  footer_held_new_.at += footer_line_.size();
  footer_line_ += footer;
  footer_line_ += theme_.frame;
  append_repeated(footer_line_, theme_.box.horizontal, padding - left);
  footer_line_ += theme_.box.bottom_right;
  footer_line_ += theme_.reset;
  footer_line_ += '\n';
}

void AlertDisplay::render() {
  // Rows are still taken and drawn into the list meanwhile; they appear once resize finds room
  // again.
  if (too_small_) return;
  frame_.clear();
  append_frame();
  writer_.draw(frame_);
}

void AlertDisplay::append_frame() {
  frame_ += frame_top_;
  if (screen_ != Screen::Table) {
    append_view_lines();
    append_footer();
    return;
  }
  // While paused this skips the rows that arrived since, so the same alerts stay in view.
  const std::size_t first = first_shown_row();
  if (!view_.live()) {
    append_held_rows(first);
    append_footer();
    return;
  }
  // first_shown_row never exceeds the list size, so the subtraction holds. With 50 rows kept, 45
  // new since the pause and room for 10, rows 45 to 49 are drawn and five alerts' worth of empty
  // lines follow. That filling keeps the block at its fixed height, which drawing in place relies
  // on.
  const std::size_t drawn = std::min(list_.size() - first, display_lines_);
  for (std::size_t i = 0; i < drawn; ++i) frame_ += list_.entry(first + i).lines;
  append_repeated(frame_, empty_line_, (display_lines_ - drawn) * lines_per_alert_);
  append_footer();
}

// Renders one row into its stored lines, which frames then copy unchanged. It has to be called
// after any change to the row, its watched mark or the layout.
void AlertDisplay::draw_lines(ShownAlert& shown) {
  shown.lines.clear();
  line_.clear();
  append_main_line(line_, shown.row, theme_, layout_, shown.watched);
  append_framed(shown.lines, line_, theme_);
  if (mode_ == DisplayMode::Standard) {
    line_.clear();
    append_detail_line(line_, shown.row, theme_, layout_);
    append_framed(shown.lines, line_, theme_);
  }
  // The detail view shows its own copy of the row, so a change to the listed one is carried over
  // here, matched by serial.
  if (detail_ && shown.serial == detail_->serial) {
    detail_->row = shown.row;
    detail_->watched = shown.watched;
    view_lines_stale_ = true;
  }
}

void AlertDisplay::clear() {
  frame_.clear();
  // The carriage return matters in raw mode, where a line feed alone keeps the column: the cursor
  // starts at the first column and stays there through the erased lines.
  const std::string up = cursor::up(block_height_) + "\r";
  frame_ += up;
  append_repeated(frame_, std::string(cursor::erase_line) + "\n", block_height_);
  frame_ += up;
  writer_.write(frame_);
}

bool AlertDisplay::add_alert(AlertRow row) {
  // Comes before the tier and filter checks, so that an alert which is then dropped still counts
  // as a sign of life from the source.
  if (source_) source_->alert_arrived(clock_());
  // A greater tier value means a lower quality.
  if (row.tier > min_tier_) return false;
  const AlertFilter::Verdict verdict = filter_.judge(row);
  if (!verdict.shown) {
    // Counted in the footer, which the next tick draws.
    ++filtered_;
    // filtered_ is not among the values append_footer compares, so the line is emptied to make the
    // next frame rebuild it.
    footer_line_.clear();
    return false;
  }
  if (audio_alerts_ && !muted_ && row.tier == QualityTier::A) {
    writer_.pass_through("\a");
  }
  make_row_printable(row);
  // Has to precede push_front: on a full list the last row gives way to the new one, and its
  // symbol could not be read afterwards.
  if (kept_news_ && list_.full()) kept_news_->row_dropped(list_.entry(list_.size() - 1).row.symbol);
  if (ShownAlert* shown = list_.push_front(std::move(row))) {
    // Set before draw_lines, which draws the mark into the stored line.
    shown->watched = verdict.watched;
    draw_lines(*shown);
    if (kept_news_) kept_news_->row_added(shown->row.symbol);
  }
  // The footer's counts of new rows follow in append_footer.
  if (!view_.live()) view_.row_added(list_, display_lines_);
  // Each new row pushes the others down by one, and this moves first_shown_row by the same step,
  // so a paused table stands still.
  if (paused_) ++paused_new_;
  render();
  return true;
}

// Rows already held are not judged again for hiding; only their watched marks follow the new
// filter. Nothing is drawn until the next render.
void AlertDisplay::set_filter(AlertFilter filter) {
  filter_ = std::move(filter);
  footer_line_.clear();
  writer_.forget();
  mark_watched();
}

void AlertDisplay::mark_watched() {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    ShownAlert& shown = list_.entry(i);
    const bool watched = filter_.judge(shown.row).watched;
    // Only rows whose mark really changed are drawn again.
    if (watched == shown.watched) continue;
    shown.watched = watched;
    draw_lines(shown);
  }
}

void AlertDisplay::set_paused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  // Zero suits both directions: a pause begins with the current top row, and resuming returns to
  // the newest.
  paused_new_ = 0;
  footer_line_.clear();
  writer_.forget();
  render();
}

void AlertDisplay::set_muted(bool muted) {
  if (muted == muted_) return;
  muted_ = muted;
  footer_line_.clear();
  writer_.forget();
  render();
}

void AlertDisplay::show_notice(std::string text, bool problem) {
  make_printable(text);
  notice_ = std::move(text);
  notice_is_problem_ = problem;
  // A later notice replaces the current one and starts its own full duration.
  notice_until_ = clock_() + notice_duration;
  footer_line_.clear();
  writer_.forget();
  render();
}

void AlertDisplay::apply_news(std::string_view symbol, std::string headline, std::optional<std::string> news_time,
                              std::vector<std::string> keywords, std::optional<float> sentiment) {
  // Rows hold printable symbols, so the news symbol is compared in the same form.
  const std::string wanted = printable(symbol);
  make_printable(headline);
  for (auto& keyword : keywords) make_printable(keyword);
  // One list for every row it marks, held as long as one of them is.
  const SharedTexts shared_keywords(std::move(keywords));
  bool matched = false;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    ShownAlert& shown = list_.entry(i);
    AlertRow& row = shown.row;
    if (row.symbol != wanted) continue;
    matched = true;
    row.has_breaking_news = true;
    // Copied rather than moved, since several rows may carry the same symbol.
    row.news_headline = headline;
    row.latest_news_ts = news_time;
    row.breaking_news_keywords = shared_keywords;
    // The time above is overwritten even when absent, whereas a missing sentiment leaves the row's
    // earlier value.
    if (sentiment) row.news_sentiment = sentiment;
    draw_lines(shown);
  }
  // One redraw covers all the rows that matched; news for a symbol not in the list draws nothing.
  if (matched) render();
}

}  // namespace kavrel_tui
