#pragma once
// The text a terminal shows of a line of the display's output, and counting in text.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel_test {

// No escape sequences, carriage returns or line feeds.
std::string plain_text(std::string_view line);

// How often `part` occurs in `text`, overlaps included.
std::size_t count_of(std::string_view text, std::string_view part);

}  // namespace kavrel_test
