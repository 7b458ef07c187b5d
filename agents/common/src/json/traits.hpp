#pragma once
// What the JSON reader and writer know of a type. Records are described with
// Boost.Describe; everything else a module's types need is told through the
// customisation points below, which the module specialises in its own headers
// (as fmt::formatter is specialised for fmt), so this layer knows no module.
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quorvane_common::json {

// ---------------------------------------------------------------------------
// Customisation points.

// A record's name in messages: "expected struct <name>".
template <class R>
inline constexpr std::string_view record_name{};

// Members of a record that may be absent although they are not optional; they
// keep their default value.
template <class R>
inline constexpr std::span<const std::string_view> absent_defaults{};

// Whether a record may also come as a JSON array of its members in declaration order.
template <class R>
inline constexpr bool array_form = false;

// An enumeration's JSON strings, indexed by the enumerator's value.
template <class E>
inline constexpr std::span<const std::string_view> enum_names{};

// A type that travels as a JSON string through functions of its own:
//   static constexpr std::string_view expected;            // "an RFC 3339 date-time"
//   static bool parse(std::string_view text, T& out);      // false when it is no such text
//   static void append(std::string& out, const T& value);  // text that needs no escaping
template <class T>
struct TextForm;

// A type that travels as another one, its surrogate:
//   using type = ...;
//   static T from(type&& value);
//   static const type& to(const T& value);
template <class T>
struct Surrogate;

// A union sent as an envelope, {"type": <name>, "data": <payload>} with the keys
// in either order or ["<name>", <payload>]: the names of its alternatives, in
// order. An alternative without members has no payload: "data" is null or absent.
template <class V>
inline constexpr std::span<const std::string_view> envelope_names{};

// ---------------------------------------------------------------------------
// Type facts.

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

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;

template <class T>
concept Enumeration = std::is_enum_v<T> && !enum_names<T>.empty();

template <class T>
concept HasTextForm = requires { std::string_view{TextForm<T>::expected}; };

template <class T>
concept HasSurrogate = requires { typename Surrogate<T>::type; };

template <class T>
concept Envelope = is_variant<T> && !envelope_names<T>.empty();

// A union whose alternatives carry their own tag (T::tag), written beside their
// members under the key "type".
template <class T>
concept Tagged = requires { std::string_view{T::tag}; };

template <class T>
inline constexpr bool is_tagged_union = false;
template <Tagged... Ts>
inline constexpr bool is_tagged_union<std::variant<Ts...>> = true;

template <class R>
using members_of = boost::describe::describe_members<R, boost::describe::mod_public | boost::describe::mod_inherited>;

template <class R>
inline constexpr std::size_t member_count = boost::mp11::mp_size<members_of<R>>::value;

}  // namespace quorvane_common::json
