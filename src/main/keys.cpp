/*
 * Decodes a terminal's raw bytes into key presses and sorts presses into quit keys and actions.
 * The decoder is a state machine fed byte by byte: plain keys go out at once, while ESC and UTF-8
 * lead bytes open a state that gathers until the key is complete. The state outlives a call to
 * feed, so a sequence may be split between two reads. When input goes quiet in mid-sequence, pause
 * has to be called, or a lone ESC would never come out. Every press leaves through emit, which
 * adds a pending Alt.
 */
#include "main/keys.hpp"

#include <charconv>

namespace kavrel_tui {
namespace {

// A sequence longer than any key's is garbage; it is dropped as one unknown key.
constexpr std::size_t longest_sequence = 32;

constexpr KeyPress other_key{KeyCode::Other, 0, 0};

bool in_range(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// xterm writes modifiers as 1 + a bit set: 1 shift, 2 alt, 4 control, 8 meta.
std::uint8_t modifiers_from_parameter(unsigned value) {
  // An absent parameter arrives as 0 and would wrap below zero in the subtraction. As an example,
  // 6 gives bits 5, shift and control.
  if (value < 2) return 0;
  const unsigned bits = value - 1;
  // The three low bits have the same values as the modifier constants, so a mask is enough; meta
  // has no constant and is reported as Alt.
  std::uint8_t modifiers = bits & (modifier::shift | modifier::alt | modifier::control);
  if (bits & 8) modifiers |= modifier::alt;
  return modifiers;
}

KeyPress key_of_code_point(unsigned code_point, std::uint8_t modifiers) {
  switch (code_point) {
    case 27: return {KeyCode::Escape, 0, modifiers};
    case 13: return {KeyCode::Enter, 0, modifiers};
    case 8: case 127: return {KeyCode::Backspace, 0, modifiers};
    case 9: return {KeyCode::Other, 0, modifiers};
    default: break;
  }
  // The upper bound is needed for both callers: a CSI parameter can be any number, and a four-byte
  // UTF-8 form starting with F4 can reach 0x13FFFF.
  if (code_point < 0x20 || code_point > 0x10FFFF) return {KeyCode::Other, 0, modifiers};
  return {KeyCode::Character, static_cast<char32_t>(code_point), modifiers};
}

// The key a CSI or SS3 sequence names by its final byte, as xterm writes them.
KeyCode key_of_final_byte(char final_byte) {
  switch (final_byte) {
    case 'A': return KeyCode::Up;
    case 'B': return KeyCode::Down;
    case 'H': return KeyCode::Home;
    case 'F': return KeyCode::End;
    default: return KeyCode::Other;
  }
}

// The key of CSI number ~, as the VT220 and rxvt number them.
KeyCode key_of_tilde_number(unsigned number) {
  switch (number) {
    case 1: case 7: return KeyCode::Home;
    case 4: case 8: return KeyCode::End;
    case 5: return KeyCode::PageUp;
    case 6: return KeyCode::PageDown;
    default: return KeyCode::Other;
  }
}

}  // namespace

bool is_quit_key(const KeyPress& key) {
  if (key.code == KeyCode::Escape) return true;
  if (key.code != KeyCode::Character) return false;
  // In raw mode Ctrl+C is byte 3, which the decoder delivers as c with Control.
  return key.character == U'q' || key.character == U'Q' ||
         (key.character == U'c' && (key.modifiers & modifier::control) != 0);
}

std::optional<InteractiveKey> interactive_key(const KeyPress& key) {
  // Shift is let through, since it may accompany G or ?.
  if ((key.modifiers & (modifier::control | modifier::alt)) != 0) return std::nullopt;
  switch (key.code) {
    case KeyCode::Up: return InteractiveKey::Up;
    case KeyCode::Down: return InteractiveKey::Down;
    case KeyCode::PageUp: return InteractiveKey::PageUp;
    case KeyCode::PageDown: return InteractiveKey::PageDown;
    case KeyCode::Home: return InteractiveKey::Newest;
    case KeyCode::End: return InteractiveKey::Oldest;
    case KeyCode::Enter: return InteractiveKey::Open;
    case KeyCode::Backspace: return InteractiveKey::Back;
    case KeyCode::Character: break;
    case KeyCode::Escape:
    case KeyCode::Other: return std::nullopt;
  }
  switch (key.character) {
    case U'p': case U'P': return InteractiveKey::Pause;
    case U'r': case U'R': return InteractiveKey::ReloadFilters;
    case U'm': case U'M': return InteractiveKey::Mute;
    case U'j': return InteractiveKey::Down;
    case U'k': return InteractiveKey::Up;
    case U'g': return InteractiveKey::Newest;
    case U'G': return InteractiveKey::Oldest;
    case U'/': return InteractiveKey::Search;
    case U'o': return InteractiveKey::HandOff;
    case U'y': return InteractiveKey::Copy;
    case U's': return InteractiveKey::Order;
    case U'w': return InteractiveKey::Watch;
    case U'?': return InteractiveKey::Help;
    default: return std::nullopt;
  }
}

// Alt is used up by the first key that goes out, so it can't leak into the next one.
void KeyDecoder::emit(KeyPress key, std::vector<KeyPress>& keys) {
  if (alt_) key.modifiers |= modifier::alt;
  alt_ = false;
  keys.push_back(key);
}

void KeyDecoder::ground(unsigned char byte, std::vector<KeyPress>& keys) {
  // Single-byte keys end here; only ESC and UTF-8 lead bytes replace the state below. A pending
  // Alt survives that, so ESC before a multi-byte character still gives one Alt press.
  state_ = State::Ground;
  if (byte == 0x1B) {
    state_ = State::Escape;
  } else if (byte == 0x0A || byte == 0x0D) {
    emit({KeyCode::Enter, 0, 0}, keys);
  } else if (byte == 0x08 || byte == 0x7F) {
    emit({KeyCode::Backspace, 0, 0}, keys);
  } else if (byte == 0x09) {
    emit(other_key, keys);  // Tab
  } else if (in_range(byte, 0x01, 0x1A)) {
    // Bytes 8, 9, 10 and 13 lie in this range too, so they are tested earlier, or Backspace, Tab
    // and Enter would be Control with h, i, j and m. Byte 3 gives 'a' + 3 - 1, which is c.
    emit({KeyCode::Character, static_cast<char32_t>(U'a' + byte - 1), modifier::control}, keys);
  } else if (byte < 0x20) {
    emit(other_key, keys);
  } else if (byte < 0x80) {
    emit({KeyCode::Character, byte, 0}, keys);
  } else if (in_range(byte, 0xC2, 0xDF)) {
    state_ = State::Utf8;
    code_point_ = byte & 0x1F;
    continuation_left_ = 1;
  } else if (in_range(byte, 0xE0, 0xEF)) {
    state_ = State::Utf8;
    code_point_ = byte & 0x0F;
    continuation_left_ = 2;
  } else if (in_range(byte, 0xF0, 0xF4)) {
    state_ = State::Utf8;
    code_point_ = byte & 0x07;
    continuation_left_ = 3;
  } else {
    // Stray continuation bytes and bytes that can't begin valid UTF-8, such as C0, C1 and F5
    // upwards.
    emit(other_key, keys);
  }
}

void KeyDecoder::feed(std::string_view bytes, std::vector<KeyPress>& keys) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::Ground:
        ground(byte, keys);
        break;
      case State::Escape:
        if (byte == '[' || byte == 'O') {
          state_ = byte == '[' ? State::Csi : State::Ss3;
          // The previous sequence's parameters are still here, as nothing clears them when it
          // ends.
          sequence_.clear();
        } else if (byte == 0x1B) {
          // ESC ESC: Alt+Escape, or Alt before a sequence that follows.
          if (alt_) {
            // A third ESC in a row: the first two go out as Alt+Escape, and the state stays Escape
            // for this one.
            emit({KeyCode::Escape, 0, 0}, keys);
          } else {
            // The state stays Escape, so ESC ESC [ A comes out as Alt+Up.
            alt_ = true;
          }
        } else {
          alt_ = true;
          ground(byte, keys);
        }
        break;
      case State::Csi:
      case State::Ss3:
        if (in_range(byte, 0x20, 0x3F) && sequence_.size() < longest_sequence) {
          sequence_ += static_cast<char>(byte);
        } else if (in_range(byte, 0x40, 0x7E)) {
          if (state_ == State::Csi) {
            finish_csi(static_cast<char>(byte), keys);
          } else {
            emit({key_of_final_byte(static_cast<char>(byte)), 0, 0}, keys);
          }
          state_ = State::Ground;
        } else {
          // Broken off: what came so far is one unknown key; the byte starts afresh.
          emit(other_key, keys);
          // The byte is decoded, not lost: an ESC that interrupts a sequence begins a new one.
          ground(byte, keys);
        }
        break;
      case State::Utf8:
        if ((byte & 0xC0) == 0x80) {
          // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29,
          // or 0xE9.
          code_point_ = (code_point_ << 6) | (byte & 0x3F);
          if (--continuation_left_ == 0) {
            emit(key_of_code_point(code_point_, 0), keys);
            state_ = State::Ground;
          }
        } else {
          emit(other_key, keys);
          ground(byte, keys);
        }
        break;
    }
  }
}

// Reads the gathered bytes as numbers separated by semicolons, then picks the key by the final
// byte. With "1;5" and A, the parameters are 1 and 5, and 5 means Control, so the key is
// Control+Up.
void KeyDecoder::finish_csi(char final_byte, std::vector<KeyPress>& keys) {
  std::vector<unsigned> parameters;
  std::string_view rest = sequence_;
  while (true) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Leaves the number unread, so the check after the loop turns the whole sequence into an
    // unknown key.
    if (error == std::errc::result_out_of_range) break;
    parameters.push_back(value);  // an empty parameter counts as 0
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (rest.empty() || rest.front() != ';') break;
    rest.remove_prefix(1);
  }
  if (!rest.empty()) {
    // Private or unknown forms (mouse reports, focus, paste markers) are no keys of ours.
    emit(other_key, keys);
    return;
  }
  const auto parameter = [&](std::size_t i) { return i < parameters.size() ? parameters[i] : 0u; };
  if (final_byte == 'u') {  // CSI code ; modifiers u
    // "99;5" gives c with Control, which is_quit_key accepts just as it does byte 3.
    emit(key_of_code_point(parameter(0), modifiers_from_parameter(parameter(1))), keys);
  } else if (final_byte == '~' && parameter(0) == 27 && parameters.size() >= 3) {  // CSI 27 ; modifiers ; code ~
    // The same key as "27;5;99", with modifiers before the code. This has to be tested before the
    // plain ~ form, which would look up 27 as a key number.
    emit(key_of_code_point(parameter(2), modifiers_from_parameter(parameter(1))), keys);
  } else if (final_byte == '~') {
    emit({key_of_tilde_number(parameter(0)), 0, modifiers_from_parameter(parameter(1))}, keys);
  } else {
    emit({key_of_final_byte(final_byte), 0, modifiers_from_parameter(parameter(1))}, keys);
  }
}

void KeyDecoder::pause(std::vector<KeyPress>& keys) {
  switch (state_) {
    case State::Ground:
      break;
    case State::Escape:
      // After ESC ESC the Alt flag is set, so this comes out as Alt+Escape.
      emit({KeyCode::Escape, 0, 0}, keys);
      break;
    case State::Csi:
    case State::Ss3:
      if (sequence_.empty()) {
        // ESC [ or ESC O and nothing more: Alt with that character.
        alt_ = true;
        emit({KeyCode::Character, state_ == State::Csi ? U'[' : U'O', 0}, keys);
      } else {
        emit(other_key, keys);
      }
      break;
    case State::Utf8:
      emit(other_key, keys);
      break;
  }
  // Whatever was started has been given out as a key, so the next byte begins a new one.
  state_ = State::Ground;
  alt_ = false;
}

}  // namespace kavrel_tui
