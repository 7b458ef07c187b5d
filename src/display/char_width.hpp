#pragma once
// How many terminal columns a code point takes: two for East Asian wide and
// fullwidth characters (CJK, most emoji), none for combining marks, format
// characters and zero-width characters, one for everything else. The table is
// compiled in (see char_width_table.inc), so the answer is the same in every
// locale; the C library's wcwidth is never asked.
#include <cstddef>

namespace kavrel_tui {

std::size_t char_width(char32_t c);

}  // namespace kavrel_tui
