#pragma once
// The one place where text is made safe for where it goes: a JSON string, a
// quoted text in an error's debug form, a log line. Peer text reaches all
// three, and none of them may let it end the string or drive a terminal.
#include <string>
#include <string_view>

namespace quorvane_common::text {

enum class Escapes {
  // A JSON string's body: `"`, `\`, \b \f \n \r \t by their short forms, other
  // C0 characters as `\u001b`.
  Json,
  // A text in an error's debug form: `"`, `\`, \n \r \t by their short forms,
  // other C0 characters as `\u{1b}`.
  Quoted,
  // A log message: C0 characters but the tab, DEL, and C1 (U+0080..U+009F as
  // UTF-8) as `\u{1b}`; everything else, and bytes that are not UTF-8, as is.
  LogLine,
};

// Whether `text` holds anything `rules` would change.
bool needs_escaping(std::string_view text, Escapes rules);

// Appends `text` to `out` written by `rules` (without surrounding quotes).
void append_escaped(std::string& out, std::string_view text, Escapes rules);

}  // namespace quorvane_common::text
