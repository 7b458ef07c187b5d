#pragma once
// Writes records as JSON from the same member lists the reader uses, so what is
// written reads back as the same record: absent optional members are left out,
// instants are RFC 3339 text in UTC, tagged unions carry their "type" first.
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "alerts/enums.hpp"
#include "alerts/shared_texts.hpp"
#include "alerts/time.hpp"

namespace quorvane_common::json {

namespace write_detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;

template <class T>
inline constexpr bool is_variant = false;
template <class... Ts>
inline constexpr bool is_variant<std::variant<Ts...>> = true;

template <class R>
using members_of = boost::describe::describe_members<R, boost::describe::mod_public | boost::describe::mod_inherited>;

}  // namespace write_detail

// A JSON string literal, quotes included.
void write_string(std::string& out, std::string_view text);
void write_character(std::string& out, char32_t character);
// Shortest text that reads back as the same value; null when not finite.
void write_number(std::string& out, double number);
void write_number(std::string& out, float number);
void write_number(std::string& out, std::int64_t number);
void write_number(std::string& out, std::uint64_t number);
void write_instant(std::string& out, alerts::Instant instant);

template <class T>
void write(std::string& out, const T& value);

// The members of a record, each as `"name":value` after a comma when not first.
template <class R>
void write_members(std::string& out, const R& record, bool first) {
  boost::mp11::mp_for_each<write_detail::members_of<R>>([&](auto member) {
    const auto& value = record.*member.pointer;
    if constexpr (write_detail::is_optional<std::remove_cvref_t<decltype(value)>>) {
      if (!value) return;
    }
    if (!first) out += ',';
    first = false;
    write_string(out, member.name);
    out += ':';
    write(out, value);
  });
}

template <class T>
void write(std::string& out, const T& value) {
  if constexpr (write_detail::is_optional<T>) {
    if (value) write(out, *value);
    else out += "null";
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char32_t>) {
    write_character(out, value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    write_number(out, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    write_number(out, static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    write_number(out, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    write_string(out, value);
  } else if constexpr (std::is_same_v<T, alerts::Instant>) {
    write_instant(out, value);
  } else if constexpr (std::is_enum_v<T>) {
    write_string(out, alerts::to_string(value));
  } else if constexpr (std::is_same_v<T, alerts::SharedTexts>) {
    write(out, value.texts());
  } else if constexpr (write_detail::is_vector<T>) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      write(out, value[i]);
    }
    out += ']';
  } else if constexpr (write_detail::is_variant<T>) {
    std::visit(
        [&](const auto& alternative) {
          out += "{\"type\":";
          write_string(out, std::remove_cvref_t<decltype(alternative)>::tag);
          write_members(out, alternative, false);
          out += '}';
        },
        value);
  } else {
    static_assert(boost::describe::has_describe_members<T>::value, "the writer does not know this type");
    out += '{';
    write_members(out, value, true);
    out += '}';
  }
}

template <class T>
std::string write_json(const T& value) {
  std::string out;
  out.reserve(1024);
  write(out, value);
  return out;
}

}  // namespace quorvane_common::json
