#pragma once
// The text a terminal shows of a line of the display's output.
#include <string>
#include <string_view>

namespace kavrel_test {

// No escape sequences, carriage returns or line feeds.
std::string plain_text(std::string_view line);

}  // namespace kavrel_test
