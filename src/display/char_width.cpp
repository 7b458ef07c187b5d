#include "display/char_width.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kavrel_tui {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
  std::uint8_t width;
};

#include "display/char_width_table.inc"

}  // namespace

std::size_t char_width(char32_t c) {
  // Below the first range (the combining diacritical marks at U+0300) every
  // printable character is one column wide: ASCII and Latin-1 never search.
  if (c < std::begin(width_ranges)->first) return 1;
  // The first range that ends at or after c; c is in it when it starts at or before c.
  const auto range = std::lower_bound(std::begin(width_ranges), std::end(width_ranges), c,
                                      [](const CodePointRange& r, char32_t v) { return r.last < v; });
  return range != std::end(width_ranges) && range->first <= c ? range->width : 1;
}

}  // namespace kavrel_tui
