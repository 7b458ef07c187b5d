#include "plain_text.hpp"

namespace kavrel_test {

std::string plain_text(std::string_view line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      // To the sequence's final letter.
      while (i < line.size() && !(line[i] >= 'A' && line[i] <= 'z' && line[i] != '[')) ++i;
    } else if (line[i] != '\r' && line[i] != '\n') {
      text += line[i];
    }
  }
  return text;
}

}  // namespace kavrel_test
