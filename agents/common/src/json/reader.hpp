#pragma once
// The one JSON record reader. A record is decoded from its member list
// (Boost.Describe), never by per-field code: keys in any order, unknown keys
// walked and checked but ignored, missing and duplicate members refused, integers
// range-checked, enumerations matched exactly, tagged unions selected by their
// "type" key wherever it stands, envelopes by their "type" whether it comes
// before or after their "data". Errors name the problem and its line and column.
// What it knows of a module's types comes through json/traits.hpp.
#include <boost/mp11.hpp>
#include <simdjson.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/member_table.hpp"
#include "json/traits.hpp"
#include "result.hpp"

namespace quorvane_common::json {

namespace od = simdjson::ondemand;

// The decoding of one JSON text. The text is copied into this thread's padded
// buffer and indexed by this thread's parser, so one Context at a time per thread.
class Context {
 public:
  explicit Context(std::string_view text);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The copied text; `open` may index it whole or a part of it.
  std::string_view text() const { return text_; }

  // Indexes `part` of the copied text and gives its root, which must be an object
  // or an array; anything else fails with "invalid type: ..., expected <expected()>".
  bool open(std::string_view part, od::value& root, std::string (*expected)());
  // The root value was read whole: anything after it is an error.
  bool finish();

  // Records the error (the first one wins) and returns false.
  bool fail(const char* where, std::string message);
  // A value that `code` says cannot be read as `expected`: names what was found.
  bool reject(od::value& value, simdjson::error_code code, std::string_view expected);
  // A structural error found while moving through the document.
  bool syntax(simdjson::error_code code);

  // The key of a field with its escapes resolved, and where it stands; nullopt
  // (error recorded) when it is broken.
  struct Key {
    std::string_view name;
    const char* at;
  };
  std::optional<Key> key(od::field& field);
  // The key of a field whose raw text holds an escape.
  std::optional<std::string_view> unescaped_key(od::field& field);
  // Walks a value nobody asked for, so that broken JSON inside it is still refused.
  bool skip(od::value& value, int depth = 0);

  // "<message> at line <l> column <c>".
  std::string error() const;

 private:
  std::string_view text_;
  od::document document_;
  std::string message_;
  const char* where_ = nullptr;
};

inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The raw text of a field's key, escapes as written. Its closing quote is the
// last one before the colon that precedes the value, found from the value's
// start without scanning the key.
inline std::string_view raw_key(od::field& field) {
  const char* begin = reinterpret_cast<const char*>(field.key().raw());
  const char* end = field.value().raw_json_token().data() - 1;
  while (is_json_space(*end)) --end;
  --end;  // the colon, checked by the parser
  while (is_json_space(*end)) --end;
  return {begin, static_cast<std::size_t>(end - begin)};
}

// ---------------------------------------------------------------------------
// What the reader knows about a type.

template <class R>
inline constexpr auto member_names = []<template <class...> class L, class... D>(L<D...>) {
  return std::array<std::string_view, sizeof...(D)>{std::string_view{D::name}...};
}(members_of<R>{});

template <class R>
inline constexpr MemberTable<member_count<R>> member_table{member_names<R>};

template <class R>
constexpr bool may_be_absent(std::string_view name) {
  for (std::string_view absent : absent_defaults<R>)
    if (absent == name) return true;
  return false;
}

// Bit i set when member i must be present.
template <class R>
inline constexpr std::uint64_t required_members = []<template <class...> class L, class... D>(L<D...>) {
  static_assert(sizeof...(D) <= 64, "a record has at most 64 members");
  std::uint64_t mask = 0;
  std::size_t i = 0;
  (((mask |= (is_optional<std::remove_cvref_t<decltype(std::declval<R&>().*D::pointer)>> || may_be_absent<R>(D::name))
                 ? 0
                 : std::uint64_t{1} << i),
    ++i),
   ...);
  return mask;
}(members_of<R>{});

// The "expected ..." part of an error about a value of type T.
template <class T>
std::string expected();

std::string one_of(std::span<const std::string_view> names);

template <class T>
std::string expected() {
  if constexpr (is_optional<T>) return expected<typename T::value_type>();
  else if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, char32_t>) return "a character";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (HasTextForm<T>) return std::string{TextForm<T>::expected};
  else if constexpr (HasSurrogate<T>) return expected<typename Surrogate<T>::type>();
  else if constexpr (is_vector<T>) return "a sequence";
  else if constexpr (Enumeration<T>) return one_of(enum_names<T>);
  else if constexpr (Envelope<T>) return "enum " + std::string{record_name<T>};
  else if constexpr (is_tagged_union<T>) return "an object tagged by `type`";
  else if constexpr (Record<T>) return "struct " + std::string{record_name<T>};
  else static_assert(sizeof(T) == 0, "the reader does not know this type");
}

// ---------------------------------------------------------------------------
// Reading values.

template <class T>
bool read(od::value& value, T& out, Context& context);

// Helpers with one body each, shared by every record.
bool read_string(od::value& value, std::string& out, Context& context);
bool read_character(od::value& value, char32_t& out, Context& context);
// A string's text for a type read from it; an error naming `expected` otherwise.
bool read_text(od::value& value, std::string_view& text, Context& context, std::string_view expected);
// The string just read is no text of what was expected.
bool invalid_text(od::value& value, Context& context, std::string_view expected);
bool read_double(od::value& value, double& out, Context& context, std::string_view expected);
bool read_float(od::value& value, float& out, Context& context);
bool read_bool(od::value& value, bool& out, Context& context);
// The index of `text` among `names`; an "unknown variant" error otherwise.
bool read_name(od::value& value, std::span<const std::string_view> names, std::size_t& index, Context& context);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_length(std::size_t length, std::string_view record, std::size_t members);
std::string invalid_pair_length(std::size_t length);
// Keeps the text of a value to be read later (an object or array whole, anything
// else as its token, walked); `is_null` tells whether it was null.
bool keep_text(od::value& value, std::string_view& text, bool& is_null, Context& context);

template <class Int>
bool read_integer(od::value& value, Int& out, Context& context) {
  using limits = std::numeric_limits<Int>;
  if constexpr (std::is_signed_v<Int>) {
    std::int64_t number = 0;
    const auto code = value.get_int64().get(number);
    if (!code && number >= limits::min() && number <= limits::max()) {
      out = static_cast<Int>(number);
      return true;
    }
    return context.reject(value, code ? code : simdjson::NUMBER_OUT_OF_RANGE, expected<Int>());
  } else {
    std::uint64_t number = 0;
    const auto code = value.get_uint64().get(number);
    if (!code && number <= limits::max()) {
      out = static_cast<Int>(number);
      return true;
    }
    return context.reject(value, code ? code : simdjson::NUMBER_OUT_OF_RANGE, expected<Int>());
  }
}

// Out of line, as the other leaf readers are: a record's member dispatch stays small.
template <HasTextForm T>
[[gnu::noinline]] bool read_text_form(od::value& value, T& out, Context& context) {
  std::string_view text;
  if (!read_text(value, text, context, TextForm<T>::expected)) return false;
  return TextForm<T>::parse(text, out) || invalid_text(value, context, TextForm<T>::expected);
}

template <class R>
bool read_member(R& record, std::size_t index, od::value& value, Context& context) {
  return boost::mp11::mp_with_index<member_count<R>>(index, [&](auto i) {
    using D = boost::mp11::mp_at_c<members_of<R>, i>;
    return read(value, record.*D::pointer, context);
  });
}

// Reads the fields from `it` to `end` into `record`. A field named `tag` (the
// union's tag, already read) is passed over; once `seen_tag`, another is a duplicate.
template <class R>
bool read_fields(od::object_iterator it, od::object_iterator end, R& record, Context& context, std::uint64_t& seen,
                 std::string_view tag = {}, bool* seen_tag = nullptr) {
  constexpr const auto& members = member_table<R>;
  // Writers usually follow the declaration order: the member after the last one
  // read is tried first, which spares finding the key's end and hashing it.
  std::size_t next = 0;
  for (; it != end; ++it) {
    auto entry = *it;
    if (entry.error()) return context.syntax(entry.error());
    od::field& field = entry.value_unsafe();
    const char* raw = reinterpret_cast<const char*>(field.key().raw());
    int index = next < members.size() && members.is_at(raw, next) ? static_cast<int>(next) : -1;
    std::string_view name;
    if (index < 0) {
      name = raw_key(field);
      index = members.find_padded(name);
      if (index < 0 && name.find('\\') != std::string_view::npos) {
        const auto unescaped = context.unescaped_key(field);
        if (!unescaped) return false;
        name = *unescaped;
        index = members.find(name);
      }
    }
    if (index < 0) {
      if (seen_tag != nullptr && name == tag) {
        if (*seen_tag) return context.fail(raw - 1, duplicate_field(tag));
        *seen_tag = true;
        continue;
      }
      if (!context.skip(field.value())) return false;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return context.fail(raw - 1, duplicate_field(members.name(static_cast<std::size_t>(index))));
    seen |= bit;
    next = static_cast<std::size_t>(index) + 1;
    if (!read_member(record, static_cast<std::size_t>(index), field.value(), context)) return false;
  }
  return true;
}

template <class R>
bool check_required(std::uint64_t seen, const char* where, Context& context) {
  const std::uint64_t missing = required_members<R> & ~seen;
  if (missing == 0) return true;
  return context.fail(where, missing_field(member_names<R>[std::countr_zero(missing)]));
}

// The record's members in declaration order, as a JSON array.
template <class R>
bool read_sequence(od::array& array, R& record, Context& context, const char* where) {
  std::size_t length = 0;
  for (auto element : array) {
    od::value value;
    if (const auto code = std::move(element).get(value)) return context.syntax(code);
    const bool ok = length < member_count<R> ? read_member(record, length, value, context) : context.skip(value);
    if (!ok) return false;
    ++length;
  }
  if (length != member_count<R>)
    return context.fail(where, invalid_length(length, record_name<R>, member_count<R>));
  return true;
}

template <Record R>
bool read_record(od::value& value, R& record, Context& context) {
  const char* where = value.raw_json_token().data();
  od::object object;
  if (const auto code = value.get_object().get(object)) {
    if constexpr (array_form<R>) {
      od::array array;
      if (code == simdjson::INCORRECT_TYPE && !value.get_array().get(array))
        return read_sequence(array, record, context, where);
    }
    return context.reject(value, code, expected<R>());
  }
  std::uint64_t seen = 0;
  od::object_iterator it;
  od::object_iterator end;
  if (const auto code = object.begin().get(it)) return context.syntax(code);
  if (const auto code = object.end().get(end)) return context.syntax(code);
  return read_fields(it, end, record, context, seen) && check_required<R>(seen, where, context);
}

template <class... Ts>
bool read_alternative(std::variant<Ts...>& out, std::size_t alternative, od::object_iterator it,
                      od::object_iterator end, bool seen_tag, const char* where, Context& context) {
  return boost::mp11::mp_with_index<sizeof...(Ts)>(alternative, [&](auto i) {
    auto& record = out.template emplace<i>();
    using R = std::remove_cvref_t<decltype(record)>;
    std::uint64_t seen = 0;
    return read_fields(it, end, record, context, seen, "type", &seen_tag) && check_required<R>(seen, where, context);
  });
}

// A union tagged by its "type" key, which may stand anywhere among the members.
template <class... Ts>
bool read_tagged(od::value& value, std::variant<Ts...>& out, Context& context) {
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, sizeof...(Ts)> tags{Ts::tag...};
  const char* where = value.raw_json_token().data();
  od::object object;
  if (const auto code = value.get_object().get(object)) return context.reject(value, code, expected<std::variant<Ts...>>());

  std::size_t alternative = 0;
  bool found = false;
  bool first = true;
  od::object_iterator it;
  od::object_iterator end;
  if (const auto code = object.begin().get(it)) return context.syntax(code);
  if (const auto code = object.end().get(end)) return context.syntax(code);
  for (; it != end; ++it, first = false) {
    auto entry = *it;
    if (entry.error()) return context.syntax(entry.error());
    od::field& field = entry.value_unsafe();
    const auto key = context.key(field);
    if (!key) return false;
    if (key->name != tag_key) continue;
    if (found) return context.fail(key->at, duplicate_field(tag_key));
    if (!read_name(field.value(), tags, alternative, context)) return false;
    found = true;
    // The usual order, the tag first: its members follow in the same pass.
    if (first) return read_alternative(out, alternative, ++it, end, true, where, context);
  }
  if (!found) return context.fail(where, missing_field(tag_key));
  if (const auto code = object.reset().error()) return context.syntax(code);
  if (const auto code = object.begin().get(it)) return context.syntax(code);
  return read_alternative(out, alternative, it, end, false, where, context);
}

template <class T>
bool read(od::value& value, T& out, Context& context) {
  if constexpr (is_optional<T>) {
    bool null = false;
    if (!value.is_null().get(null) && null) {
      out.reset();
      return true;
    }
    return read(value, out.emplace(), context);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value, out, context);
  } else if constexpr (std::is_same_v<T, char32_t>) {
    return read_character(value, out, context);
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(value, out, context);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_double(value, out, context, "f64");
  } else if constexpr (std::is_same_v<T, float>) {
    return read_float(value, out, context);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(value, out, context);
  } else if constexpr (HasTextForm<T>) {
    return read_text_form(value, out, context);
  } else if constexpr (Enumeration<T>) {
    std::size_t index = 0;
    if (!read_name(value, enum_names<T>, index, context)) return false;
    out = static_cast<T>(index);
    return true;
  } else if constexpr (is_vector<T>) {
    od::array array;
    if (const auto code = value.get_array().get(array)) return context.reject(value, code, expected<T>());
    out.clear();
    for (auto element : array) {
      if (element.error()) return context.syntax(element.error());
      // Most arrays are short: one allocation instead of growing by doubling.
      if (out.empty()) out.reserve(4);
      if (!read(element.value_unsafe(), out.emplace_back(), context)) return false;
    }
    return true;
  } else if constexpr (HasSurrogate<T>) {
    typename Surrogate<T>::type surrogate;
    if (!read(value, surrogate, context)) return false;
    out = Surrogate<T>::from(std::move(surrogate));
    return true;
  } else if constexpr (Envelope<T>) {
    static_assert(sizeof(T) == 0, "an envelope is read only as a whole text (read_json)");
  } else if constexpr (is_tagged_union<T>) {
    return read_tagged(value, out, context);
  } else {
    static_assert(Record<T>, "the reader does not know this type");
    return read_record(value, out, context);
  }
}

// ---------------------------------------------------------------------------
// Envelopes, read as a whole text: a "data" that comes before its "type" is kept
// as text and decoded once the whole text has been read.

// A null payload, for an alternative without members.
bool read_null(od::value& value, Context& context);
std::string expected_null();

template <Envelope V>
auto payload_expected(std::size_t alternative) {
  return boost::mp11::mp_with_index<std::variant_size_v<V>>(alternative, [](auto i) -> std::string (*)() {
    using A = std::variant_alternative_t<i, V>;
    if constexpr (std::is_empty_v<A>) return &expected_null;
    else return &expected<A>;
  });
}

template <Envelope V>
bool read_payload(std::size_t alternative, od::value& data, V& out, Context& context) {
  return boost::mp11::mp_with_index<std::variant_size_v<V>>(alternative, [&](auto i) {
    auto& payload = out.template emplace<i>();
    if constexpr (std::is_empty_v<std::remove_cvref_t<decltype(payload)>>) return read_null(data, context);
    else return read(data, payload, context);
  });
}

// Holds the alternative when it has no members (and so no payload to read); false otherwise.
template <Envelope V>
bool emplace_payloadless(std::size_t alternative, V& out) {
  return boost::mp11::mp_with_index<std::variant_size_v<V>>(alternative, [&](auto i) {
    if constexpr (std::is_empty_v<std::variant_alternative_t<i, V>>) {
      out.template emplace<i>();
      return true;
    } else {
      return false;
    }
  });
}

// {"type": ..., "data": ...} with the keys in either order.
template <Envelope V>
bool read_envelope_object(od::object& object, const char* where, V& out, Context& context) {
  std::optional<std::size_t> type;
  bool has_data = false;
  bool data_is_null = false;
  std::string_view pending;  // the text of a "data" read before "type"
  for (auto entry : object) {
    od::field field;
    if (const auto code = std::move(entry).get(field)) return context.syntax(code);
    const auto key = context.key(field);
    if (!key) return false;
    od::value& value = field.value();
    if (key->name == "type") {
      if (type) return context.fail(key->at, duplicate_field("type"));
      std::size_t index = 0;
      if (!read_name(value, envelope_names<V>, index, context)) return false;
      type = index;
    } else if (key->name == "data") {
      if (has_data) return context.fail(key->at, duplicate_field("data"));
      has_data = true;
      if (type) {
        if (!read_payload(*type, value, out, context)) return false;
        continue;
      }
      if (!keep_text(value, pending, data_is_null, context)) return false;
    } else if (!context.skip(value)) {
      return false;
    }
  }
  if (!type) return context.fail(where, missing_field("type"));
  if (!has_data) {
    if (!emplace_payloadless(*type, out)) return context.fail(where, missing_field("data"));
    return context.finish();
  }
  if (pending.empty()) return context.finish();
  if (!context.finish()) return false;
  if (data_is_null && emplace_payloadless(*type, out)) return true;
  od::value data;
  return context.open(pending, data, payload_expected<V>(*type)) && read_payload(*type, data, out, context) &&
         context.finish();
}

// ["<type>", <data>]
template <Envelope V>
bool read_envelope_pair(od::array& array, const char* where, V& out, Context& context) {
  std::size_t length = 0;
  std::size_t type = 0;
  for (auto element : array) {
    od::value value;
    if (const auto code = std::move(element).get(value)) return context.syntax(code);
    const bool ok = length == 0   ? read_name(value, envelope_names<V>, type, context)
                    : length == 1 ? read_payload(type, value, out, context)
                                  : context.skip(value);
    if (!ok) return false;
    ++length;
  }
  if (length != 2) return context.fail(where, invalid_pair_length(length));
  return context.finish();
}

template <Envelope V>
bool read_envelope(od::value& root, V& out, Context& context) {
  const char* where = root.raw_json_token().data();
  od::object object;
  od::array array;
  if (!root.get_object().get(object)) return read_envelope_object(object, where, out, context);
  if (!root.get_array().get(array)) return read_envelope_pair(array, where, out, context);
  return context.reject(root, simdjson::INCORRECT_TYPE, expected<V>());
}

// The alternative an envelope holds until its payload is known: one without
// members, cheap to build and to replace.
template <class V>
inline constexpr std::size_t placeholder_index = []<class... A>(std::type_identity<std::variant<A...>>) {
  constexpr bool empty[] = {std::is_empty_v<A>...};
  std::size_t index = 0;
  while (index + 1 < sizeof...(A) && !empty[index]) ++index;
  return index;
}(std::type_identity<V>{});

// Decodes one whole JSON text as T.
template <class T>
Result<T> read_json(std::string_view text) {
  Context context{text};
  od::value root;
  // One return of one object, so the record is built where the caller keeps it
  // instead of being moved member by member on the way out.
  Result<T> result = [] {
    if constexpr (Envelope<T>) return Result<T>{std::in_place, std::in_place_index<placeholder_index<T>>};
    else return Result<T>{std::in_place};
  }();
  bool ok = context.open(context.text(), root, &expected<T>);
  if constexpr (Envelope<T>) ok = ok && read_envelope(root, *result, context);
  else ok = ok && read(root, *result, context) && context.finish();
  if (!ok) result = unexpected(context.error());
  return result;
}

}  // namespace quorvane_common::json
