/*
 * Renders an error chain as text, walking each cause character by character so that indentation
 * can follow its line breaks.
 */
#include "main/error_report.hpp"

#include <fmt/format.h>

namespace kavrel_tui {

std::string format_error_report(const quorvane_common::ErrorChain& error) {
  std::string report = "Error: " + error.message;
  if (!error.causes.empty()) {
    report += "\n\nCaused by:";
    const bool numbered = error.causes.size() > 1;
    // As wide as the prefix of a first line: a number takes 5 + 2 = 7 columns, a single cause 4.
    const std::string continuation = numbered ? "       " : "    ";
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
      report += numbered ? fmt::format("\n{:>5}: ", i) : std::string("\n    ");
      bool line_start = false;
      for (char c : error.causes[i]) {
        // Empty lines inside a cause stay empty rather than carry trailing spaces.
        if (line_start && c != '\n') report += continuation;
        report += c;
        line_start = c == '\n';
      }
    }
  }
  return report + "\n";
}

}  // namespace kavrel_tui
