// A Windows console's key events as key presses: built and run on Windows only.
#include "main/console_keys_windows.hpp"

#include <gtest/gtest.h>

using namespace kavrel_tui;

namespace {

// Builds one key event from the fields the cases vary; the rest of the record stays zero. Left
// out, the last three arguments mean no modifier held, a key going down, and a count of one.
KEY_EVENT_RECORD event(WORD virtual_key, wchar_t character, DWORD state = 0, BOOL down = TRUE, WORD repeat = 1) {
  KEY_EVENT_RECORD record{};
  record.bKeyDown = down;
  record.wRepeatCount = repeat;
  record.wVirtualKeyCode = virtual_key;
  record.uChar.UnicodeChar = character;
  record.dwControlKeyState = state;
  return record;
}

}  // namespace

TEST(ConsoleKeyEvents, TurnKeyEventsIntoPresses) {
  struct Case {
    const char* name;
    std::vector<KEY_EVENT_RECORD> events;
    std::vector<KeyPress> expected;
  } cases[] = {
      {"letters", {event('Q', L'q'), event('Q', L'Q', SHIFT_PRESSED)},
       {{KeyCode::Character, U'q', 0}, {KeyCode::Character, U'Q', modifier::shift}}},
      {"release dropped", {event('Q', L'q', 0, FALSE)}, {}},
      {"repeat", {event('J', L'j', 0, TRUE, 3)}, std::vector<KeyPress>(3, KeyPress{KeyCode::Character, U'j', 0})},
      {"ctrl+c", {event('C', 3, LEFT_CTRL_PRESSED)}, {{KeyCode::Character, U'c', modifier::control}}},
      {"escape", {event(VK_ESCAPE, 27)}, {{KeyCode::Escape, 0, 0}}},
      {"arrows", {event(VK_UP, 0), event(VK_DOWN, 0)}, {{KeyCode::Up, 0, 0}, {KeyCode::Down, 0, 0}}},
      {"page keys", {event(VK_PRIOR, 0), event(VK_NEXT, 0, SHIFT_PRESSED)},
       {{KeyCode::PageUp, 0, 0}, {KeyCode::PageDown, 0, modifier::shift}}},
      {"home and end", {event(VK_HOME, 0), event(VK_END, 0)}, {{KeyCode::Home, 0, 0}, {KeyCode::End, 0, 0}}},
      {"enter and backspace carry control characters", {event(VK_RETURN, L'\r'), event(VK_BACK, 8)},
       {{KeyCode::Enter, 0, 0}, {KeyCode::Backspace, 0, 0}}},
      {"left is no key of ours", {event(VK_LEFT, 0)}, {{KeyCode::Other, 0, 0}}},
      {"altgr character", {event('Q', L'@', LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED)}, {{KeyCode::Character, U'@', 0}}},
      {"surrogate pair", {event(0, 0xD83D), event(0, 0xDE00)}, {{KeyCode::Character, U'\U0001F600', 0}}},
      {"slash and question mark", {event(VK_OEM_2, L'/'), event(VK_OEM_2, L'?', SHIFT_PRESSED)},
       {{KeyCode::Character, U'/', 0}, {KeyCode::Character, U'?', modifier::shift}}},
  };
  // Each case gets its own ConsoleKeyEvents, so nothing carried over from one case can reach the
  // next. Within a case the same object takes every event, because one character may need two:
  // 0xD83D gives 0x3D and 0xDE00 gives 0x200, and 0x10000 + (0x3D << 10) + 0x200 is U+1F600.
  for (const auto& c : cases) {
    ConsoleKeyEvents events;
    std::vector<KeyPress> keys;
    // take() adds to `keys` and may add nothing, one press or several: a release leaves the list
    // as it was, and a repeat count of 3 adds three equal presses.
    for (const auto& e : c.events) events.take(e, keys);
    EXPECT_EQ(keys, c.expected) << c.name;
  }
}
