#pragma once
// A Windows console's key events turned into the key presses a terminal's bytes
// give elsewhere (see keys.hpp). Apart from the console reader, so the
// translation can be tested without a console.
#include <windows.h>

#include <optional>
#include <vector>

#include "main/keys.hpp"

namespace kavrel_tui {

// Releases are dropped, a repeat counts as that many presses, and a character
// outside the Basic Multilingual Plane arrives as two events, one per UTF-16 half.
class ConsoleKeyEvents {
 public:
  void take(const KEY_EVENT_RECORD& event, std::vector<KeyPress>& keys);

 private:
  std::optional<KeyPress> press_of(const KEY_EVENT_RECORD& event);

  char16_t high_surrogate_ = 0;
};

}  // namespace kavrel_tui
