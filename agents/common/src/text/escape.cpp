#include "text/escape.hpp"

#include <fmt/format.h>

#include <iterator>

namespace quorvane_common::text {
namespace {

// How many bytes at `i` the rules escape as one character (a C1 is two bytes of
// UTF-8), or 0. A C1 is the lead byte C2 and a byte 80..9F: C2 is never the
// continuation of another character, so the pair is a character of its own
// wherever it stands.
std::size_t escaped_at(std::string_view text, std::size_t i, Escapes rules) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (rules != Escapes::LogLine) return (byte < 0x20 || byte == '"' || byte == '\\') ? 1 : 0;
  if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return 1;
  if (byte == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

// The two-character form of `c` under `rules`, or nothing.
std::string_view short_form(char c, Escapes rules) {
  if (rules == Escapes::LogLine) return {};
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\b': return rules == Escapes::Json ? "\\b" : "";
    case '\f': return rules == Escapes::Json ? "\\f" : "";
    default: return {};
  }
}

}  // namespace

bool needs_escaping(std::string_view text, Escapes rules) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (escaped_at(text, i, rules) != 0) return true;
  return false;
}

void append_escaped(std::string& out, std::string_view text, Escapes rules) {
  std::size_t plain = 0;  // the start of the run of bytes not yet appended
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = escaped_at(text, i, rules);
    if (length == 0) {
      ++i;
      continue;
    }
    out.append(text, plain, i - plain);
    if (const auto form = short_form(text[i], rules); !form.empty()) {
      out += form;
    } else {
      // A C1's code point is its second byte.
      const unsigned code = static_cast<unsigned char>(text[i + length - 1]);
      if (rules == Escapes::Json) fmt::format_to(std::back_inserter(out), "\\u{:04x}", code);
      else fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
    }
    i += length;
    plain = i;
  }
  out.append(text, plain);
}

}  // namespace quorvane_common::text
