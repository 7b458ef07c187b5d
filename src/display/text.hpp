#pragma once
// Text as the table draws it: widths are counted in Unicode characters, and text
// that came from the network is made printable before it is measured or drawn.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel_tui {

// The stand-in for every control character and every byte that is not valid
// UTF-8: U+FFFD, one visible column wide.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Replaces each C0 control (U+0000..U+001F), DEL, C1 control (U+0080..U+009F),
// and each byte that is not part of well-formed UTF-8 with U+FFFD, so that no
// peer text can move the cursor or change the terminal's state.
void make_printable(std::string& text);
std::string printable(std::string_view text);

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The number of Unicode characters of valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `count` characters (all of them when there are fewer).
std::string_view first_chars(std::string_view text, std::size_t count);

// Pads with spaces to at least `width` characters; longer text stays whole.
void append_left_in(std::string& out, std::string_view text, std::size_t width);
void append_right_in(std::string& out, std::string_view text, std::size_t width);

// Text longer than `limit` characters becomes its first `limit - 3` characters
// followed by "...".
std::string shorten(std::string_view text, std::size_t limit);

}  // namespace kavrel_tui
