#include "display/text.hpp"

#include <algorithm>
#include <cstdint>

#include "display/char_width.hpp"

namespace kavrel_tui {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character at the start of `text` and how many bytes it takes. A byte that
// starts no well-formed UTF-8 sequence is one unit of its own, not valid.
struct Unit {
  std::size_t length;
  char32_t code_point;
  bool valid;
};

Unit first_unit(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  constexpr Unit invalid{1, 0, false};
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead, true};
  std::size_t length = 0;
  std::uint32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return invalid;
  }
  if (text.size() < length) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return invalid;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < smallest[length]) return invalid;                 // overlong
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return invalid;  // surrogate
  if (code_point > 0x10FFFF) return invalid;
  return {length, static_cast<char32_t>(code_point), true};
}

// The columns of the unit: an invalid byte is drawn as one replacement character.
std::size_t unit_width(const Unit& unit) { return unit.valid ? char_width(unit.code_point) : 1; }

// The length of the run of plain ASCII at the start of `text`.
std::size_t ascii_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

bool is_plain_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F;
  });
}

}  // namespace

bool is_printable_code_point(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;       // C0, DEL, C1
  if (c >= 0xD800 && c <= 0xDFFF) return false;                  // surrogates
  if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;  // bidi embeddings, overrides, isolates
  return c <= 0x10FFFF;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_printable(std::string_view text) {
  if (is_plain_printable_ascii(text)) return true;
  while (!text.empty()) {
    const Unit unit = first_unit(text);
    if (!unit.valid || !is_printable_code_point(unit.code_point)) return false;
    text.remove_prefix(unit.length);
  }
  return true;
}

void make_printable(std::string& text) {
  if (is_printable(text)) return;
  text = printable(text);
}

std::string printable(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    const Unit unit = first_unit(text);
    if (unit.valid && is_printable_code_point(unit.code_point)) {
      result.append(text.substr(0, unit.length));
    } else {
      result += replacement_character;
    }
    text.remove_prefix(unit.length);
  }
  return result;
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    if (!is_continuation(static_cast<unsigned char>(text[end])) && seen++ == count) break;
  }
  return text.substr(0, end);
}

std::size_t display_width(std::string_view text) {
  // Plain ASCII, by far the most common text, takes one column a byte.
  std::size_t width = ascii_prefix(text);
  text.remove_prefix(width);
  while (!text.empty()) {
    const Unit unit = first_unit(text);
    width += unit_width(unit);
    text.remove_prefix(unit.length);
  }
  return width;
}

std::string_view first_columns(std::string_view text, std::size_t columns) {
  std::size_t end = std::min(ascii_prefix(text), columns);
  std::size_t width = end;
  while (end < text.size()) {
    const Unit unit = first_unit(text.substr(end));
    const std::size_t unit_columns = unit_width(unit);
    if (width + unit_columns > columns) break;
    width += unit_columns;
    end += unit.length;
  }
  return text.substr(0, end);
}

void append_left_in(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  const std::size_t columns = display_width(text);
  if (columns < width) out.append(width - columns, ' ');
}

void append_right_in(std::string& out, std::string_view text, std::size_t width) {
  const std::size_t columns = display_width(text);
  if (columns < width) out.append(width - columns, ' ');
  out += text;
}

std::string shorten(std::string_view text, std::size_t limit) {
  if (display_width(text) <= limit) return std::string(text);
  std::string result(first_columns(text, limit - 3));
  result += "...";
  return result;
}

std::string first_columns_styled(std::string_view text, std::size_t columns) {
  std::string out;
  std::size_t used = 0;
  bool cut = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      std::size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
      end = std::min(end + 1, text.size());
      out += text.substr(i, end - i);
      i = end;
      continue;
    }
    const std::size_t next = std::min(text.find('\x1b', i), text.size());
    const std::string_view run = text.substr(i, next - i);
    if (!cut) {
      const std::string_view kept = first_columns(run, columns - used);
      out += kept;
      used += display_width(kept);
      cut = kept.size() < run.size();
    }
    i = next;
  }
  return out;
}

}  // namespace kavrel_tui
