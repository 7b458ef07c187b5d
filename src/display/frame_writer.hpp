#pragma once
// Puts the display's frames on the terminal. A frame is a block of screen lines
// redrawn in place just above the cursor, whatever view drew them. With
// Redraw::Full each frame is written whole. With Redraw::Changes the writer
// keeps the block the terminal shows and sends only the difference: lines that
// moved are moved by the terminal (delete and insert line), changed lines are
// rewritten, and the cursor ends where the whole frame would have left it. It
// positions only relative to the cursor, since the block's row on the screen is
// never known, and writes the whole frame again whenever it cannot be sure of
// what the terminal shows.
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

  // Draws the block `lines`: each line is drawn from its first column (a
  // carriage return) and ends in a line feed with the attributes reset, and the
  // cursor is on the line below the block before and after. `screen`, when
  // given, is written first and leaves the cursor on the line below where the
  // block goes (a screen drawn anew): the block is then written whole.
  void draw(std::string_view lines, std::string_view screen = {});
  // Writes bytes after which the block the terminal shows is unknown.
  void write(std::string_view bytes);
  // The next frame is written whole and the changes start again from it.
  void forget() { known_ = false; }
  // A new size may have moved or rewrapped what the terminal shows; a block
  // too wide or too tall for it is always written whole.
  void set_terminal_size(TerminalSize size);

 private:
  struct Plan;
  bool draw_changes(std::string_view lines);
  Plan plan_changes(std::size_t first, std::size_t last) const;
  std::size_t cost(const Plan& plan) const;
  std::optional<std::size_t> source_line(const Plan& plan, std::size_t line) const;
  bool rewrites(const Plan& plan, std::size_t line) const;
  bool fits(std::size_t widest) const;
  void append_whole(std::string_view screen, std::string_view lines);
  void append_changes(const Plan& plan);
  void keep_shown(std::string_view lines, std::size_t widest);
  void flush();

  std::ostream& out_;
  Redraw redraw_;
  bool synchronized_;
  std::optional<TerminalSize> size_;

  // The block the terminal shows (with Redraw::Changes), and at least the
  // columns of its widest line.
  bool known_ = false;
  std::string shown_;
  std::vector<std::string_view> shown_lines_;
  std::size_t widest_ = 0;
  std::vector<std::string_view> lines_;  // the frame being drawn, split
  std::string buffer_;                   // the bytes of one write
  std::size_t up_lines_ = 0;             // "full": the cursor's way up to the block, kept
  std::string up_;
};

}  // namespace kavrel_tui
