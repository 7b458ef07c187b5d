#pragma once
// Puts the display's frames on the terminal. A frame is a block of screen lines
// redrawn in place just above the cursor, whatever view drew them. With
// Redraw::Full each frame is written whole. With Redraw::Changes the writer
// keeps the block the terminal shows and sends only the difference: lines that
// moved are moved by the terminal (delete and insert line), changed lines are
// rewritten, and the cursor ends where the whole frame would have left it. It
// positions only relative to the cursor, since the block's row on the screen is
// never known, and writes the whole frame again whenever it cannot be sure of
// what the terminal shows. It also holds what the frames write until
// send_held(), so that the frames of a burst go to the terminal in a few
// writes: a terminal's write costs about the same for 200 bytes as for 2,000.
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "display/display_settings.hpp"
#include "display/terminal_size.hpp"

namespace kavrel_tui {

class FrameWriter {
 public:
  FrameWriter(std::ostream& out, Redraw redraw, bool synchronized);
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Draws the block `frame`: each line is drawn from its first column (a
  // carriage return) and ends in a line feed with the attributes reset, and the
  // cursor is on the line below the block before and after. `screen`, when
  // given, is written first and leaves the cursor on the line below where the
  // block goes (a screen drawn anew): the block is then written whole. The
  // writer takes the frame's bytes: `frame` is left with storage to reuse and
  // no given contents.
  void draw(std::string& frame, std::string_view screen = {});
  // Writes bytes after which the block the terminal shows is unknown; they go
  // at once, after whatever is held.
  void write(std::string_view bytes);
  // Bytes that leave the screen as it is (the bell, a clipboard request), in
  // their place among the frames.
  void pass_through(std::string_view bytes);
  // Whether frames' bytes wait for send_held(), and sending them.
  bool holds_output() const { return !held_.empty(); }
  void send_held();
  // The next frame is written whole and the changes start again from it.
  void forget() { known_ = false; }
  // A new size may have moved or rewrapped what the terminal shows; a block
  // too wide or too tall for it is always written whole.
  void set_terminal_size(TerminalSize size);

 private:
  struct Plan;
  bool draw_changes(std::string& frame);
  Plan plan_changes(std::size_t first, std::size_t last);
  std::size_t mark_rewrites(const Plan& plan, std::vector<char>& rewrite, std::size_t budget) const;
  bool fits(std::size_t widest) const;
  void append_whole(std::string_view screen, std::string_view lines);
  void append_changes(const Plan& plan);
  void keep_shown(std::string& frame, std::size_t widest);
  void flush();
  void send(std::string_view bytes);

  std::ostream& out_;
  Redraw redraw_;
  bool synchronized_;
  bool hold_;  // with Redraw::Changes
  std::string held_;
  std::optional<TerminalSize> size_;

  // The block the terminal shows (with Redraw::Changes), and at least the
  // columns of its widest line.
  bool known_ = false;
  std::string shown_;
  std::vector<std::string_view> shown_lines_;
  std::size_t widest_ = 0;
  std::vector<std::string_view> lines_;  // the frame being drawn, split
  std::vector<char> rewrite_;            // per line of it: rewritten by the chosen plan
  std::vector<char> candidate_;          // the same for a plan being weighed
  std::size_t plan_cost_ = 0;            // about the bytes the chosen plan writes
  std::string buffer_;                   // the bytes of one write
  std::size_t up_lines_ = 0;             // "full": the cursor's way up to the block, kept
  std::string up_;
};

}  // namespace kavrel_tui
