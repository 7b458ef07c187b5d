#pragma once
// Writes records as JSON from the same member lists the reader uses, so what is
// written reads back as the same record: absent optional members are left out,
// tagged unions carry their "type" first, envelopes their "type" then their
// "data". What it knows of a module's types comes through json/traits.hpp.
#include <boost/mp11.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/traits.hpp"

namespace quorvane_common::json {

// A JSON string literal, quotes included.
void write_string(std::string& out, std::string_view text);
void write_character(std::string& out, char32_t character);
// Shortest text that reads back as the same value; null when not finite.
void write_number(std::string& out, double number);
void write_number(std::string& out, float number);
void write_number(std::string& out, std::int64_t number);
void write_number(std::string& out, std::uint64_t number);

template <class T>
void write(std::string& out, const T& value);

// The members of a record, each as `"name":value` after a comma when not first.
template <class R>
void write_members(std::string& out, const R& record, bool first) {
  boost::mp11::mp_for_each<members_of<R>>([&](auto member) {
    const auto& value = record.*member.pointer;
    if constexpr (is_optional<std::remove_cvref_t<decltype(value)>>) {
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
  if constexpr (is_optional<T>) {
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
  } else if constexpr (HasTextForm<T>) {
    out += '"';
    TextForm<T>::append(out, value);
    out += '"';
  } else if constexpr (Enumeration<T>) {
    write_string(out, enum_names<T>[static_cast<std::size_t>(value)]);
  } else if constexpr (HasSurrogate<T>) {
    write(out, Surrogate<T>::to(value));
  } else if constexpr (is_vector<T>) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      write(out, value[i]);
    }
    out += ']';
  } else if constexpr (Envelope<T>) {
    out += "{\"type\":";
    write_string(out, envelope_names<T>[value.index()]);
    std::visit(
        [&](const auto& payload) {
          if constexpr (!std::is_empty_v<std::remove_cvref_t<decltype(payload)>>) {
            out += ",\"data\":";
            write(out, payload);
          }
        },
        value);
    out += '}';
  } else if constexpr (is_tagged_union<T>) {
    std::visit(
        [&](const auto& alternative) {
          out += "{\"type\":";
          write_string(out, std::remove_cvref_t<decltype(alternative)>::tag);
          write_members(out, alternative, false);
          out += '}';
        },
        value);
  } else {
    static_assert(Record<T>, "the writer does not know this type");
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
