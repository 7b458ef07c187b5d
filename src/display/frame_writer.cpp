#include "display/frame_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "display/colours.hpp"
#include "display/cursor.hpp"
#include "display/text.hpp"

namespace kavrel_tui {
namespace {

// About the bytes of the moves around a shift: two cursor moves, a delete and an insert.
constexpr std::size_t shift_cost = 16;
// How many places of the first changed line a shift is looked for at, each way.
constexpr int shift_candidates = 2;
// Held frames beyond this go at once: a burst's frames wait for at most some
// twenty alerts' work, and a whole standard frame goes with what was held.
constexpr std::size_t held_limit = 4096;

void split_lines(std::string_view text, std::vector<std::string_view>& lines) {
  lines.clear();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
}

// The columns a frame line takes: escape sequences and its carriage return and
// line feed take none.
std::size_t columns_of(std::string_view line) {
  std::size_t columns = 0;
  while (!line.empty()) {
    if (line.front() == '\x1b') {
      // A control sequence: ESC [, parameters, one final byte.
      std::size_t i = 2;
      while (i < line.size() && (line[i] < 0x40 || line[i] > 0x7e)) ++i;
      line.remove_prefix(std::min(i + 1, line.size()));
      continue;
    }
    const std::size_t text_end = std::min(line.find('\x1b'), line.size());
    std::string_view text = line.substr(0, text_end);
    if (!text.empty() && text.front() == '\r') text.remove_prefix(1);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    columns += display_width(text);
    line.remove_prefix(text_end);
  }
  return columns;
}

void append_move(std::string& out, std::size_t from, std::size_t to) {
  if (to < from) fmt::format_to(std::back_inserter(out), "\x1b[{}A", from - to);
  if (to > from) fmt::format_to(std::back_inserter(out), "\x1b[{}B", to - from);
}

}  // namespace

// How the shown block becomes the new one: the lines [first, end] move by
// `shift` (down when positive), the lines they leave are blank, and every line
// in [first, last] that then differs from the new frame is rewritten.
struct FrameWriter::Plan {
  int shift = 0;
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t last = 0;

  bool blank(std::size_t line) const;
};

FrameWriter::FrameWriter(std::ostream& out, Redraw redraw, bool synchronized)
    : out_(out), redraw_(redraw), synchronized_(synchronized), hold_(redraw == Redraw::Changes) {}

FrameWriter::~FrameWriter() { send_held(); }

void FrameWriter::set_terminal_size(TerminalSize size) {
  size_ = size;
  known_ = false;
}

void FrameWriter::write(std::string_view bytes) {
  known_ = false;
  buffer_.clear();
  if (synchronized_) buffer_ += cursor::begin_update;
  buffer_ += bytes;
  if (synchronized_) buffer_ += cursor::end_update;
  flush();
  send_held();
}

void FrameWriter::pass_through(std::string_view bytes) {
  buffer_.assign(bytes);
  flush();
}

void FrameWriter::draw(std::string& frame, std::string_view screen) {
  const std::string_view lines = frame;
  if (redraw_ == Redraw::Full && !synchronized_ && screen.empty()) {
    // The frame goes to the stream as it is, with no copy: the cursor's move
    // has no line feed, so a line-buffered stream holds it for the lines.
    std::size_t count = 0;
    for (std::size_t at = lines.find('\n'); at != std::string_view::npos; at = lines.find('\n', at + 1)) ++count;
    if (count != up_lines_) {
      up_lines_ = count;
      up_ = cursor::up(count);
    }
    out_.write(up_.data(), static_cast<std::streamsize>(up_.size()));
    out_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    buffer_.clear();
    flush();
    return;
  }
  buffer_.clear();
  split_lines(lines, lines_);
  if (redraw_ == Redraw::Changes && known_ && screen.empty() && lines_.size() == shown_lines_.size() &&
      draw_changes(frame)) {
    return;
  }
  append_whole(screen, lines);
  if (redraw_ == Redraw::Changes) {
    std::size_t widest = 0;
    if (size_) {
      for (const auto line : lines_) widest = std::max(widest, columns_of(line));
    }
    keep_shown(frame, widest);
    // A block that wrapped or scrolled is not where the next frame would look for it.
    known_ = fits(widest);
  }
  flush();
}

// False when the whole frame is the better write.
bool FrameWriter::draw_changes(std::string& frame) {
  std::size_t first = 0;
  while (first < lines_.size() && lines_[first] == shown_lines_[first]) ++first;
  if (first == lines_.size()) return true;  // the terminal shows this frame already
  std::size_t last = lines_.size() - 1;
  while (lines_[last] == shown_lines_[last]) --last;
  const Plan plan = plan_changes(first, last);
  if (plan_cost_ >= frame.size()) return false;
  std::size_t widest = widest_;
  if (size_) {
    for (std::size_t line = plan.first; line <= plan.last; ++line) {
      if (rewrite_[line] != 0) widest = std::max(widest, columns_of(lines_[line]));
    }
  }
  if (!fits(widest)) return false;
  append_changes(plan);
  keep_shown(frame, widest);
  flush();
  return true;
}

void FrameWriter::append_whole(std::string_view screen, std::string_view lines) {
  if (synchronized_) buffer_ += cursor::begin_update;
  buffer_ += screen;
  fmt::format_to(std::back_inserter(buffer_), "\x1b[{}A", lines_.size());
  buffer_ += lines;
  if (synchronized_) buffer_ += cursor::end_update;
}

bool FrameWriter::fits(std::size_t widest) const {
  // The cursor's line is below the block; a line as wide as the terminal ends
  // at its last column without wrapping.
  return !size_ || (lines_.size() < size_->rows && widest <= size_->columns);
}

// Whether the plan's move leaves the line at `line` blank.
bool FrameWriter::Plan::blank(std::size_t line) const {
  if (shift == 0 || line < first || line > end) return false;
  const auto by = static_cast<std::size_t>(shift > 0 ? shift : -shift);
  return shift > 0 ? line < first + by : line > end - by;
}

// Marks in `rewrite` the lines the plan rewrites and returns about the bytes it
// writes, or stops once they reach `budget`. The lines a shift moves are the run
// found equal to where they came from; a line outside it keeps its place.
std::size_t FrameWriter::mark_rewrites(const Plan& plan, std::vector<char>& rewrite, std::size_t budget) const {
  std::size_t bytes = plan.shift == 0 ? 0 : shift_cost;
  rewrite.assign(lines_.size(), 0);
  for (std::size_t line = plan.first; line <= plan.last && bytes < budget; ++line) {
    const bool rewritten = plan.shift != 0 && line <= plan.end ? plan.blank(line) : lines_[line] != shown_lines_[line];
    if (!rewritten) continue;
    rewrite[line] = 1;
    bytes += lines_[line].size() + 4;
  }
  return bytes;
}

// Lines rewritten where they are, or a block of them moved: a new row at the
// front of a table moves every row below it by its height. The move is looked
// for where the first changed line went (or came from), and taken when it
// saves bytes. The chosen plan's lines to rewrite are left in rewrite_.
FrameWriter::Plan FrameWriter::plan_changes(std::size_t first, std::size_t last) {
  std::optional<Plan> best;
  plan_cost_ = std::numeric_limits<std::size_t>::max();
  const std::size_t count = lines_.size();
  for (const int direction : {1, -1}) {
    // Down, the first changed shown line is found further down the new frame; up, the reverse.
    const auto& from = direction > 0 ? shown_lines_ : lines_;
    const auto& to = direction > 0 ? lines_ : shown_lines_;
    int tried = 0;
    for (std::size_t at = first + 1; at <= last && tried < shift_candidates; ++at) {
      if (to[at] != from[first]) continue;
      ++tried;
      const std::size_t by = at - first;
      // The run of lines that moved together.
      std::size_t run = 0;
      while (at + run < count && to[at + run] == from[first + run]) ++run;
      const std::size_t end = at + run - 1;
      const Plan plan{direction * static_cast<int>(by), first, end, std::max(last, end)};
      const std::size_t cost = mark_rewrites(plan, candidate_, plan_cost_);
      if (cost < plan_cost_) {
        best = plan;
        plan_cost_ = cost;
        rewrite_.swap(candidate_);
      }
    }
  }
  // Rewriting the lines where they are, unless a move costs less.
  const Plan in_place{0, first, first, last};
  const std::size_t budget = best ? plan_cost_ + 1 : plan_cost_;
  const std::size_t cost = mark_rewrites(in_place, candidate_, budget);
  if (cost < budget) {
    best = in_place;
    plan_cost_ = cost;
    rewrite_.swap(candidate_);
  }
  return *best;
}

void FrameWriter::append_changes(const Plan& plan) {
  const std::size_t count = lines_.size();
  std::size_t row = count;  // the cursor's line, below the block
  if (synchronized_) buffer_ += cursor::begin_update;
  // Unless the last line is rewritten, whose line feed leaves the cursor where
  // the whole frame would, the cursor goes back where the last frame left it.
  const bool restore = rewrite_[count - 1] == 0;
  if (restore) buffer_ += cursor::save;
  if (plan.shift != 0) {
    const auto by = static_cast<std::size_t>(plan.shift > 0 ? plan.shift : -plan.shift);
    // Deleting below the moved lines and inserting above them (or the reverse)
    // moves only those: what lies below the block comes back to its place.
    // Blank lines take the current background, so the attributes are reset first.
    const std::size_t delete_at = plan.shift > 0 ? plan.end + 1 - by : plan.first;
    const std::size_t insert_at = plan.shift > 0 ? plan.first : plan.end + 1 - by;
    buffer_ += colour::reset;
    append_move(buffer_, row, delete_at);
    fmt::format_to(std::back_inserter(buffer_), "\x1b[{}M", by);  // delete lines
    append_move(buffer_, delete_at, insert_at);
    fmt::format_to(std::back_inserter(buffer_), "\x1b[{}L", by);  // insert lines
    row = insert_at;
  }
  for (std::size_t line = plan.first; line <= plan.last; ++line) {
    if (rewrite_[line] == 0) continue;
    append_move(buffer_, row, line);
    buffer_ += lines_[line];
    row = line + 1;
  }
  if (restore) buffer_ += cursor::restore;
  if (synchronized_) buffer_ += cursor::end_update;
}

// The frame's bytes become the shown block's, and `frame` gets the old ones'
// storage for the next frame; its lines are where they were in the frame.
void FrameWriter::keep_shown(std::string& frame, std::size_t widest) {
  const char* const from = frame.data();
  shown_.swap(frame);
  shown_lines_.resize(lines_.size());
  for (std::size_t i = 0; i < lines_.size(); ++i)
    shown_lines_[i] = std::string_view(shown_.data() + (lines_[i].data() - from), lines_[i].size());
  widest_ = widest;
  known_ = true;
}

// Sends this write's bytes, or holds them behind those already held.
void FrameWriter::flush() {
  if (!hold_) {
    send(buffer_);
    return;
  }
  held_ += buffer_;
  if (held_.size() >= held_limit) send_held();
}

void FrameWriter::send_held() {
  if (held_.empty()) return;
  send(held_);
  held_.clear();
}

void FrameWriter::send(std::string_view bytes) {
  // A failed write is not fatal: the next frame is written whole, from a clean state.
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out_.flush();
  if (!out_) known_ = false;
  out_.clear();
}

}  // namespace kavrel_tui
