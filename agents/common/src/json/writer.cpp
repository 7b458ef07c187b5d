/*
 * Turns single strings, characters and numbers into JSON text, appended to the caller's buffer,
 * for the write template in the header, which adds the structure around them. Characters become
 * UTF-8 and then go through write_string, so quoting and escaping stay in one place.
 */
#include "json/writer.hpp"

#include <fmt/format.h>

#include <cmath>

#include "text/escape.hpp"

namespace quorvane_common::json {

void write_string(std::string& out, std::string_view text) {
  out += '"';
  text::append_escaped(out, text, text::Escapes::Json);
  out += '"';
}

void write_character(std::string& out, char32_t character) {
  // Not a character (a surrogate or beyond U+10FFFF): the replacement character.
  if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) character = 0xFFFD;
  char bytes[4];
  std::size_t size = 0;
  // The thresholds pick the shortest UTF-8 form: U+20AC is below 0x10000, so it takes three bytes,
  // 0xE2 0x82 0xAC, from its top 4, middle 6 and low 6 bits.
  if (character < 0x80) {
    bytes[size++] = static_cast<char>(character);
  } else if (character < 0x800) {
    bytes[size++] = static_cast<char>(0xC0 | character >> 6);
    bytes[size++] = static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    bytes[size++] = static_cast<char>(0xE0 | character >> 12);
    bytes[size++] = static_cast<char>(0x80 | (character >> 6 & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (character & 0x3F));
  } else {
    bytes[size++] = static_cast<char>(0xF0 | character >> 18);
    bytes[size++] = static_cast<char>(0x80 | (character >> 12 & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (character >> 6 & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (character & 0x3F));
  }
  write_string(out, std::string_view{bytes, size});
}

void write_number(std::string& out, double number) {
  if (!std::isfinite(number)) out += "null";
  else fmt::format_to(std::back_inserter(out), "{}", number);
}

// Not widened to double, which would show the float's rounding: 0.1f prints as 0.1 here, but as
// 0.10000000149011612 once converted.
void write_number(std::string& out, float number) {
  if (!std::isfinite(number)) out += "null";
  else fmt::format_to(std::back_inserter(out), "{}", number);
}

void write_number(std::string& out, std::int64_t number) { fmt::format_to(std::back_inserter(out), "{}", number); }
void write_number(std::string& out, std::uint64_t number) { fmt::format_to(std::back_inserter(out), "{}", number); }

}  // namespace quorvane_common::json
