#include "log/log.hpp"

#include <iterator>

namespace quorvane_common::log {
namespace {
Sink& current_sink() {
  static Sink sink;
  return sink;
}

// The length of the control character at `i` (1 for C0 and DEL, 2 for a C1 in
// UTF-8), or 0. A C1 is the lead byte C2 and a byte 80..9F: C2 is never the
// continuation of another character, so the pair is a character of its own
// wherever it stands.
std::size_t control_at(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return 1;
  if (byte == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}
}  // namespace

bool has_controls(std::string_view message) {
  for (std::size_t i = 0; i < message.size(); ++i)
    if (control_at(message, i) != 0) return true;
  return false;
}

std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 16);
  for (std::size_t i = 0; i < message.size();) {
    const std::size_t length = control_at(message, i);
    if (length == 0) {
      out += message[i++];
      continue;
    }
    // A C1's code point is its second byte.
    const unsigned code = static_cast<unsigned char>(message[i + length - 1]);
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
    i += length;
  }
  return out;
}

namespace detail {
std::atomic<Level> max_level{Level::Off};

void dispatch(Level level, std::string_view target, std::string_view message) {
  auto& sink = current_sink();
  if (!sink) return;
  if (has_controls(message)) sink(level, target, escape_controls(message));
  else sink(level, target, message);
}
}  // namespace detail

void install(Sink sink, Level max_level) {
  current_sink() = std::move(sink);
  detail::max_level.store(current_sink() ? max_level : Level::Off, std::memory_order_release);
}

}  // namespace quorvane_common::log
