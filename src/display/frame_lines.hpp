#pragma once
// The box's lines as the table and its views write them: every line starts
// afresh and runs between the frame's two bars.
#include <cstddef>
#include <string>
#include <string_view>

#include "display/colours.hpp"
#include "display/cursor.hpp"

namespace kavrel_tui {

inline void append_repeated(std::string& out, std::string_view text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out += text;
}

// `lead` stands between the left bar and the text: a space, or a row's marker.
inline void append_framed(std::string& out, std::string_view text, std::string_view lead = " ") {
  out += cursor::line_start;
  out += colour::cyan;
  out += "│";
  out += colour::reset;
  out += lead;
  out += text;
  out += colour::cyan;
  out += "│";
  out += colour::reset;
  out += '\n';
}

}  // namespace kavrel_tui
