#include "json/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvane_common::json {
namespace {

// Unknown values nest no deeper than this; deeper input is refused rather than
// walked by unbounded recursion.
constexpr int max_depth = 128;
// Offending values longer than this are cut in messages.
constexpr std::size_t max_shown = 64;

thread_local od::parser parser;
thread_local std::string buffer;

std::string_view trim(std::string_view token) {
  while (!token.empty() && is_json_space(token.back())) token.remove_suffix(1);
  return token;
}

// A token for a message, cut at a character boundary when long.
std::string shown(std::string_view token) {
  if (token.size() <= max_shown) return std::string{token};
  std::size_t cut = max_shown;
  while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
  return std::string{token.substr(0, cut)} + "...";
}

// The number grammar of JSON, for numbers that are walked but not converted.
bool is_json_number(std::string_view text) {
  std::size_t i = 0;
  const auto digit = [&] { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  const auto digits = [&] {
    if (!digit()) return false;
    while (digit()) ++i;
    return true;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// Where the indexing pass found `code`: the first offending byte.
const char* locate_index_error(std::string_view text, simdjson::error_code code) {
  bool in_string = false;
  const char* string_start = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (code == simdjson::UTF8_ERROR && c >= 0x80) {
      std::size_t length = 0;
      std::uint32_t point = 0;
      std::uint32_t least = 0;
      if ((c >> 5) == 0x6) length = 2, point = c & 0x1F, least = 0x80;
      else if ((c >> 4) == 0xE) length = 3, point = c & 0x0F, least = 0x800;
      else if ((c >> 3) == 0x1E) length = 4, point = c & 0x07, least = 0x10000;
      else return text.data() + i;
      if (i + length > text.size()) return text.data() + i;
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return text.data() + i;
        point = point << 6 | (next & 0x3F);
      }
      if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return text.data() + i;
      i += length - 1;
      continue;
    }
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      else if (c < 0x20 && code == simdjson::UNESCAPED_CHARS) return text.data() + i;
    } else if (c == '"') {
      in_string = true;
      string_start = text.data() + i;
    }
  }
  return in_string ? string_start : text.data() + text.size();
}

std::string_view index_error_text(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY: return "EOF while parsing a value";
    case simdjson::UNCLOSED_STRING: return "EOF while parsing a string";
    case simdjson::UNESCAPED_CHARS: return "control character found while parsing a string";
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::DEPTH_ERROR: return "recursion limit exceeded";
    default: return simdjson::error_message(code);
  }
}

// Text for errors that are not about a value's type.
std::string_view value_error_text(simdjson::error_code code) {
  switch (code) {
    case simdjson::NUMBER_ERROR: return "invalid number";
    case simdjson::STRING_ERROR: return "invalid escape in string";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "expected value";
    case simdjson::TAPE_ERROR:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "invalid JSON structure";
    default: return simdjson::error_message(code);
  }
}

// Decodes the single UTF-8 character that makes up `text`.
std::optional<char32_t> single_character(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() != length) return std::nullopt;
  char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t i = 1; i < length; ++i) point = point << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
  return point;
}

// Whether a string read from the padded input holds a backslash. Reads in
// blocks of 16 bytes, past the string's end but inside the padding.
bool has_backslash(std::string_view text) {
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  for (std::size_t i = 0; i < text.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    auto found = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, backslash)));
    if (text.size() - i < 16) found &= (std::uint32_t{1} << (text.size() - i)) - 1;
    if (found != 0) return true;
  }
  return false;
#else
  return std::memchr(text.data(), '\\', text.size()) != nullptr;
#endif
}

// The text of a string value. Without escapes it is taken straight from the
// input, which the indexing pass has already checked for UTF-8 and control
// characters; only escaped text goes through the parser's unescaping copy.
simdjson::error_code string_of(od::value& value, std::string_view& text) {
  const std::string_view token = trim(value.raw_json_token());
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
    const std::string_view content = token.substr(1, token.size() - 2);
    if (!has_backslash(content)) {
      text = content;
      return simdjson::SUCCESS;
    }
  }
  return value.get_string().get(text);
}

}  // namespace

Context::Context(std::string_view text) {
  buffer.resize(text.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(buffer.data(), text.data(), text.size());
  std::memset(buffer.data() + text.size(), ' ', simdjson::SIMDJSON_PADDING);
  text_ = std::string_view{buffer.data(), text.size()};
}

bool Context::open(std::string_view part, od::value& root, std::string (*expected)()) {
  // A part of the text (a buffered "data" value) is indexed as a document of its
  // own: what follows it must read as padding, or the parser's token lengths run
  // past its end. The enclosing document is finished by then.
  char* const part_end = buffer.data() + (part.data() + part.size() - buffer.data());
  std::memset(part_end, ' ', static_cast<std::size_t>(buffer.data() + buffer.size() - part_end));
  const std::size_t capacity = static_cast<std::size_t>(buffer.data() + buffer.size() - part.data());
  if (const auto code = parser.iterate(part.data(), part.size(), capacity).get(document_))
    return fail(code == simdjson::EMPTY ? part.data() + part.size() : locate_index_error(part, code),
                std::string{index_error_text(code)});
  od::json_type type;
  if (const auto code = document_.type().get(type)) return syntax(code);
  if (type == od::json_type::object || type == od::json_type::array) {
    if (const auto code = document_.get_value().get(root)) return syntax(code);
    return true;
  }
  std::string_view token;
  if (document_.raw_json_token().get(token)) token = part;
  token = trim(token);
  std::string found;
  switch (type) {
    case od::json_type::number:
      found = token.find_first_of(".eE") == std::string_view::npos ? fmt::format("integer `{}`", shown(token))
                                                                    : fmt::format("floating point `{}`", shown(token));
      break;
    case od::json_type::string: found = fmt::format("string {}", shown(token)); break;
    case od::json_type::boolean: found = fmt::format("boolean `{}`", shown(token)); break;
    default: found = "null"; break;
  }
  return fail(token.data(), fmt::format("invalid type: {}, expected {}", found, expected()));
}

bool Context::finish() {
  const char* rest = nullptr;
  if (document_.current_location().get(rest) == simdjson::OUT_OF_BOUNDS) return true;
  return fail(rest, "trailing characters");
}

bool Context::fail(const char* where, std::string message) {
  if (message_.empty()) {
    message_ = std::move(message);
    where_ = where;
  }
  return false;
}

bool Context::syntax(simdjson::error_code code) {
  const char* where = nullptr;
  if (document_.current_location().get(where)) where = text_.data() + text_.size();
  return fail(where, std::string{value_error_text(code)});
}

bool Context::reject(od::value& value, simdjson::error_code code, std::string_view expected) {
  const std::string_view token = trim(value.raw_json_token());
  const char* where = token.data();
  if (code != simdjson::INCORRECT_TYPE && code != simdjson::NUMBER_OUT_OF_RANGE)
    return fail(where, std::string{value_error_text(code)});
  od::json_type type;
  if (const auto type_code = value.type().get(type)) return fail(where, std::string{value_error_text(type_code)});
  std::string found;
  switch (type) {
    case od::json_type::number: {
      od::number_type number;
      if (value.get_number_type().get(number) || !is_json_number(token)) return fail(where, "invalid number");
      if (number == od::number_type::floating_point_number)
        found = fmt::format("floating point `{}`", shown(token));
      else
        return fail(where, fmt::format("invalid value: integer `{}`, expected {}", shown(token), expected));
      break;
    }
    case od::json_type::string: found = fmt::format("string {}", shown(token)); break;
    case od::json_type::boolean: {
      bool flag = false;
      if (value.get_bool().get(flag)) return fail(where, "expected value");
      found = fmt::format("boolean `{}`", flag);
      break;
    }
    case od::json_type::null: {
      bool null = false;
      if (value.is_null().get(null) || !null) return fail(where, "expected value");
      found = "null";
      break;
    }
    case od::json_type::object: found = "map"; break;
    case od::json_type::array: found = "sequence"; break;
  }
  return fail(where, fmt::format("invalid type: {}, expected {}", found, expected));
}

std::optional<Context::Key> Context::key(od::field& field) {
  const std::string_view raw = raw_key(field);
  if (raw.find('\\') == std::string_view::npos) return Key{raw, raw.data() - 1};
  const auto unescaped = unescaped_key(field);
  if (!unescaped) return std::nullopt;
  return Key{*unescaped, raw.data() - 1};
}

std::optional<std::string_view> Context::unescaped_key(od::field& field) {
  const char* at = reinterpret_cast<const char*>(field.key().raw()) - 1;
  std::string_view unescaped;
  if (field.unescaped_key().get(unescaped)) {
    fail(at, "invalid escape in string");
    return std::nullopt;
  }
  return unescaped;
}

bool Context::skip(od::value& value, int depth) {
  if (depth >= max_depth) return fail(trim(value.raw_json_token()).data(), "recursion limit exceeded");
  od::json_type type;
  if (const auto code = value.type().get(type)) return syntax(code);
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (const auto code = value.get_object().get(object)) return reject(value, code, "a map");
      for (auto entry : object) {
        od::field field;
        if (const auto code = std::move(entry).get(field)) return syntax(code);
        if (!key(field) || !skip(field.value(), depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (const auto code = value.get_array().get(array)) return reject(value, code, "a sequence");
      for (auto element : array) {
        od::value item;
        if (const auto code = std::move(element).get(item)) return syntax(code);
        if (!skip(item, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view text;
      if (const auto code = string_of(value, text)) return reject(value, code, "a string");
      return true;
    }
    case od::json_type::number: {
      const std::string_view token = trim(value.raw_json_token());
      return is_json_number(token) || fail(token.data(), "invalid number");
    }
    case od::json_type::boolean: {
      bool flag = false;
      if (const auto code = value.get_bool().get(flag)) return reject(value, code, "a boolean");
      return true;
    }
    case od::json_type::null: {
      bool null = false;
      if (value.is_null().get(null) || !null) return fail(trim(value.raw_json_token()).data(), "expected value");
      return true;
    }
  }
  return true;
}

std::string Context::error() const {
  std::size_t line = 1;
  std::size_t column = 1;
  // Positions outside the text (never expected) fall back to its end.
  const char* where = where_ >= text_.data() && where_ <= text_.data() + text_.size() ? where_ : text_.data() + text_.size();
  for (const char* p = text_.data(); p < where; ++p) {
    if (*p == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", message_, line, column);
}

std::string one_of(std::span<const std::string_view> names) {
  std::string text;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) fmt::format_to(std::back_inserter(text), "{}`{}`", i ? ", " : "", names[i]);
  return text;
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string invalid_length(std::size_t length, std::string_view record, std::size_t members) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", length, record, members);
}
std::string invalid_pair_length(std::size_t length) {
  return fmt::format("invalid length {}, expected a two-element array of type and data", length);
}
std::string expected_null() { return "null"; }

bool read_string(od::value& value, std::string& out, Context& context) {
  std::string_view text;
  if (const auto code = string_of(value, text)) return context.reject(value, code, "a string");
  out.assign(text);
  return true;
}

bool read_character(od::value& value, char32_t& out, Context& context) {
  std::string_view text;
  if (const auto code = string_of(value, text)) return context.reject(value, code, "a character");
  const auto character = single_character(text);
  if (!character)
    return context.fail(trim(value.raw_json_token()).data(),
                        fmt::format("invalid value: string {}, expected a character", shown(trim(value.raw_json_token()))));
  out = *character;
  return true;
}

bool read_text(od::value& value, std::string_view& text, Context& context, std::string_view expected) {
  if (const auto code = string_of(value, text)) return context.reject(value, code, expected);
  return true;
}

bool invalid_text(od::value& value, Context& context, std::string_view expected) {
  const std::string_view token = trim(value.raw_json_token());
  return context.fail(token.data(), fmt::format("invalid value: string {}, expected {}", shown(token), expected));
}

bool read_null(od::value& value, Context& context) {
  // The type first: a root value is never null and must not be asked.
  od::json_type kind;
  if (const auto code = value.type().get(kind)) return context.syntax(code);
  bool null = false;
  if (kind == od::json_type::null && !value.is_null().get(null) && null) return true;
  return context.reject(value, simdjson::INCORRECT_TYPE, "null");
}

bool keep_text(od::value& value, std::string_view& text, bool& is_null, Context& context) {
  od::json_type kind;
  if (const auto code = value.type().get(kind)) return context.syntax(code);
  if (kind == od::json_type::object) {
    od::object inner;
    if (const auto code = value.get_object().get(inner)) return context.syntax(code);
    if (const auto code = inner.raw_json().get(text)) return context.syntax(code);
    return true;
  }
  if (kind == od::json_type::array) {
    od::array inner;
    if (const auto code = value.get_array().get(inner)) return context.syntax(code);
    if (const auto code = inner.raw_json().get(text)) return context.syntax(code);
    return true;
  }
  text = value.raw_json_token();
  bool null = false;
  is_null = !value.is_null().get(null) && null;
  return is_null || context.skip(value);
}

bool read_double(od::value& value, double& out, Context& context, std::string_view expected) {
  if (const auto code = value.get_double().get(out)) {
    if (code == simdjson::NUMBER_ERROR) {
      const std::string_view token = trim(value.raw_json_token());
      if (is_json_number(token)) return context.fail(token.data(), "number out of range");
    }
    return context.reject(value, code, expected);
  }
  return true;
}

bool read_float(od::value& value, float& out, Context& context) {
  double number = 0;
  if (!read_double(value, number, context, "f32")) return false;
  // Beyond the range of f32 the value saturates, as a narrowing conversion would.
  constexpr double largest = std::numeric_limits<float>::max();
  constexpr float infinity = std::numeric_limits<float>::infinity();
  if (std::abs(number) > largest) out = number > 0 ? infinity : -infinity;
  else out = static_cast<float>(number);
  return true;
}

bool read_bool(od::value& value, bool& out, Context& context) {
  if (const auto code = value.get_bool().get(out)) return context.reject(value, code, "a boolean");
  return true;
}

bool read_name(od::value& value, std::span<const std::string_view> names, std::size_t& index, Context& context) {
  std::string_view text;
  if (const auto code = string_of(value, text)) return context.reject(value, code, one_of(names));
  const auto found = std::find(names.begin(), names.end(), text);
  if (found != names.end()) {
    index = static_cast<std::size_t>(found - names.begin());
    return true;
  }
  return context.fail(trim(value.raw_json_token()).data(),
                      fmt::format("unknown variant `{}`, expected {}", shown(text), one_of(names)));
}

}  // namespace quorvane_common::json
