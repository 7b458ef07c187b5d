#pragma once
// The box's lines as the table and its views write them: every line starts
// afresh and runs between the frame's two bars, in the theme's styles.
#include <cstddef>
#include <string>
#include <string_view>

#include "display/cursor.hpp"
#include "display/theme.hpp"

namespace kavrel_tui {

inline void append_repeated(std::string& out, std::string_view text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out += text;
}

// `lead` stands between the left bar and the text: a space, or a row's marker.
inline void append_framed(std::string& out, std::string_view text, const Theme& theme, std::string_view lead = " ") {
  out += cursor::line_start;
  out += theme.frame;
  out += theme.box.vertical;
  out += theme.reset;
  out += lead;
  out += text;
  out += theme.frame;
  out += theme.box.vertical;
  out += theme.reset;
  out += '\n';
}

}  // namespace kavrel_tui
