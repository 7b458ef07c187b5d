#pragma once
// Console input: the bytes a terminal in raw mode sends, decoded into key
// presses, and an asynchronous reader of them. A POSIX terminal reports presses
// only; there is no repeat or release to tell apart. A Windows console reports
// key events, which its reader turns into the same presses.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel_tui {

enum class KeyCode : std::uint8_t {
  Character,  // `character` holds the code point
  Escape,
  Up,
  Down,
  PageUp,
  PageDown,
  Home,
  End,
  Enter,
  Backspace,
  Other,      // left and right, function keys, Tab, unknown sequences
};

namespace modifier {
inline constexpr std::uint8_t shift = 1;
inline constexpr std::uint8_t alt = 2;
inline constexpr std::uint8_t control = 4;
}  // namespace modifier

struct KeyPress {
  KeyCode code = KeyCode::Other;
  char32_t character = 0;
  std::uint8_t modifiers = 0;

  bool operator==(const KeyPress&) const = default;
};

// q or Q with any modifiers, Escape with any modifiers, or c with Control.
bool is_quit_key(const KeyPress& key);

// The keys of display.interactive, without Control or Alt: p, r and m in either
// case; the selection's and the views' keys; and the hand-off's.
enum class InteractiveKey : std::uint8_t {
  Pause,          // p
  ReloadFilters,  // r
  Mute,           // m
  Down,           // Down, j
  Up,             // Up, k
  PageDown,
  PageUp,
  Newest,         // Home, g: back to the live table
  Oldest,         // End, G
  Open,           // Enter
  Back,           // Backspace
  Search,         // /
  HandOff,        // o
  Copy,           // y
  Order,          // s
  Watch,          // w
  Help,           // ?
};
std::optional<InteractiveKey> interactive_key(const KeyPress& key);

// Splits raw terminal input into key presses. Ctrl+letter arrives as bytes 1 to
// 26, Alt+key as ESC before the key, special keys as CSI (ESC [) or SS3 (ESC O)
// sequences. A lone ESC cannot be told from the start of a sequence until the
// input pauses, so the reader calls `pause()` when no byte follows in time.
class KeyDecoder {
 public:
  void feed(std::string_view bytes, std::vector<KeyPress>& keys);
  // True while a started sequence waits for more bytes.
  bool incomplete() const { return state_ != State::Ground; }
  // The input paused: a started sequence is taken as it stands (a lone ESC is Escape).
  void pause(std::vector<KeyPress>& keys);

 private:
  enum class State : std::uint8_t { Ground, Escape, Csi, Ss3, Utf8 };

  void ground(unsigned char byte, std::vector<KeyPress>& keys);
  void finish_csi(char final_byte, std::vector<KeyPress>& keys);
  void emit(KeyPress key, std::vector<KeyPress>& keys);

  State state_ = State::Ground;
  bool alt_ = false;          // an ESC came before the key being decoded
  std::string sequence_;      // parameter bytes of a CSI or SS3 sequence
  char32_t code_point_ = 0;   // a UTF-8 character being decoded
  int continuation_left_ = 0;
};

// Reads key presses from the console input in raw mode: a terminal's file
// descriptor, or a Windows console input handle, given as an integer. The input
// stays owned by its opener, who also owns its mode. The system's side is in
// terminal_posix.cpp and terminal_windows.cpp.
class KeyReader {
 public:
  // How long a terminal's lone ESC waits for the rest of a sequence.
  static constexpr std::chrono::milliseconds escape_delay{30};

  KeyReader(const boost::asio::any_io_executor& executor, std::intptr_t input);
  ~KeyReader();
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // The next key press; empty once the input has ended for good (end of file),
  // after which it is not read again. Read errors are retried after a pause, so
  // a terminal that comes back (a job moved to the foreground again) works on.
  boost::asio::awaitable<std::optional<KeyPress>> next_key();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel_tui
