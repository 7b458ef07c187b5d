#pragma once
// The text a terminal shows of a line of the display's output, and counting in text.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel_test {

// No escape sequences, carriage returns or line feeds.
std::string plain_text(std::string_view line);

// The number of Unicode characters of valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `count` characters (all of them when there are fewer).
std::string_view first_chars(std::string_view text, std::size_t count);

// How often `part` occurs in `text`, overlaps included.
std::size_t count_of(std::string_view text, std::string_view part);

}  // namespace kavrel_test
