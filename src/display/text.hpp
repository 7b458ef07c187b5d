#pragma once
// Text as the table draws it: widths are counted in terminal columns (see
// char_width.hpp), and text that came from the network is made printable before
// it is measured or drawn.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel_tui {

// The stand-in for every control character and every byte that is not valid
// UTF-8: U+FFFD, one visible column wide.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// False for the C0 controls (U+0000..U+001F), DEL, the C1 controls
// (U+0080..U+009F), the bidirectional embeddings, overrides and isolates
// (U+202A..U+202E, U+2066..U+2069), surrogates and values beyond U+10FFFF.
bool is_printable_code_point(char32_t c);

// Replaces each code point that is not printable (above) and each byte that is
// not part of well-formed UTF-8 with U+FFFD, so that no peer text can move the
// cursor, change the terminal's state or reorder the rest of the line.
void make_printable(std::string& text);
std::string printable(std::string_view text);
// Whether printable(text) would leave the text as it is.
bool is_printable(std::string_view text);

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The number of Unicode characters of valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `count` characters (all of them when there are fewer).
std::string_view first_chars(std::string_view text, std::size_t count);

// The terminal columns of valid UTF-8 text: wide characters take two, combining
// marks and zero-width characters none. A byte that is not valid UTF-8 counts one.
std::size_t display_width(std::string_view text);

// The longest start of `text` at most `columns` wide that ends between two
// characters; zero-width characters right after the cut stay with the character
// they follow.
std::string_view first_columns(std::string_view text, std::size_t columns);

// The same for text with escape sequences (CSI only), which take no columns and
// are all kept, so every style the text starts is still ended.
std::string first_columns_styled(std::string_view text, std::size_t columns);

// Pads with spaces to at least `width` columns; wider text stays whole.
void append_left_in(std::string& out, std::string_view text, std::size_t width);
void append_right_in(std::string& out, std::string_view text, std::size_t width);

// Text wider than `limit` columns becomes its first `limit - 3` columns followed
// by "..." (at most `limit` columns; one less when a wide character would have
// straddled the cut).
std::string shorten(std::string_view text, std::size_t limit);

}  // namespace kavrel_tui
