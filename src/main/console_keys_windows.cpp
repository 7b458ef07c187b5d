#include "main/console_keys_windows.hpp"

#include <algorithm>

namespace kavrel_tui {
namespace {

std::uint8_t modifiers_of(DWORD state) {
  std::uint8_t modifiers = 0;
  if (state & SHIFT_PRESSED) modifiers |= modifier::shift;
  if (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) modifiers |= modifier::alt;
  if (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) modifiers |= modifier::control;
  return modifiers;
}

// The keys that carry no character, or one (Enter's, Backspace's) that is no
// key of ours, by their virtual-key code.
std::optional<KeyCode> key_of_virtual_key(WORD code) {
  switch (code) {
    case VK_ESCAPE: return KeyCode::Escape;
    case VK_UP: return KeyCode::Up;
    case VK_DOWN: return KeyCode::Down;
    case VK_PRIOR: return KeyCode::PageUp;
    case VK_NEXT: return KeyCode::PageDown;
    case VK_HOME: return KeyCode::Home;
    case VK_END: return KeyCode::End;
    case VK_RETURN: return KeyCode::Enter;
    case VK_BACK: return KeyCode::Backspace;
    default: return std::nullopt;
  }
}

}  // namespace

void ConsoleKeyEvents::take(const KEY_EVENT_RECORD& event, std::vector<KeyPress>& keys) {
  if (!event.bKeyDown) return;
  const std::optional<KeyPress> key = press_of(event);
  if (!key) return;
  keys.insert(keys.end(), std::max<WORD>(event.wRepeatCount, 1), *key);
}

std::optional<KeyPress> ConsoleKeyEvents::press_of(const KEY_EVENT_RECORD& event) {
  std::uint8_t modifiers = modifiers_of(event.dwControlKeyState);
  if (const auto code = key_of_virtual_key(event.wVirtualKeyCode)) return KeyPress{*code, 0, modifiers};
  const char16_t unit = static_cast<char16_t>(event.uChar.UnicodeChar);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_surrogate_ = unit;
    return std::nullopt;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high_surrogate_ == 0) return std::nullopt;
    const char32_t character = 0x10000 + ((char32_t(high_surrogate_) - 0xD800) << 10) + (unit - 0xDC00);
    high_surrogate_ = 0;
    return KeyPress{KeyCode::Character, character, modifiers};
  }
  high_surrogate_ = 0;
  if (unit >= 0x20 && unit != 0x7F) {
    // Control and Alt together with a character are AltGr, as "@" on many
    // layouts: the character is what was typed, not a Control key.
    constexpr std::uint8_t alt_gr = modifier::control | modifier::alt;
    if ((modifiers & alt_gr) == alt_gr) modifiers &= static_cast<std::uint8_t>(~alt_gr);
    return KeyPress{KeyCode::Character, unit, modifiers};
  }
  // Control with a letter gives a control character; the letter is the key, as
  // a terminal's bytes 1 to 26 are.
  if ((modifiers & modifier::control) && event.wVirtualKeyCode >= 'A' && event.wVirtualKeyCode <= 'Z')
    return KeyPress{KeyCode::Character, char32_t(U'a' + (event.wVirtualKeyCode - 'A')), modifiers};
  return KeyPress{KeyCode::Other, 0, modifiers};
}

}  // namespace kavrel_tui
