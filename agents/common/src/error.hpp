#pragma once
// CommonError: the one error type of the messaging library. Each variant carries
// one payload and shows it inside a fixed display text; the three wrapping
// variants also report the wrapped library error as their source.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

#include "error_chain.hpp"

namespace quorvane_common {

// The JSON reader's error (its message names the problem and the position).
struct JsonError {
  std::string message;
};

// The TOML reader's parse error.
struct TomlParseError {
  std::string message;
};

namespace detail {
template <class T, class V>
inline constexpr bool is_variant_alternative = false;
template <class T, class... A>
inline constexpr bool is_variant_alternative<T, std::variant<A...>> = (std::is_same_v<T, A> || ...);
}  // namespace detail

class CommonError {
 public:
  struct ConfigError { std::string text; };
  struct RabbitMQError { std::string text; };
  struct WebSocketError { std::string text; };
  struct SerializationError { JsonError error; };
  struct TomlError { TomlParseError error; };
  struct IoError { std::error_code error; };
  struct AsyncError { std::string text; };
  struct HealthCheckError { std::string text; };
  struct ProcessingError { std::string text; };
  struct ChannelError { std::string text; };
  struct Other { std::string text; };

  using Variant = std::variant<ConfigError, RabbitMQError, WebSocketError, SerializationError, TomlError, IoError,
                               AsyncError, HealthCheckError, ProcessingError, ChannelError, Other>;

  template <class V>
    requires detail::is_variant_alternative<std::decay_t<V>, Variant>
  CommonError(V&& variant) : variant_(std::forward<V>(variant)) {}
  CommonError(JsonError error) : variant_(SerializationError{std::move(error)}) {}
  CommonError(TomlParseError error) : variant_(TomlError{std::move(error)}) {}
  CommonError(std::error_code error) : variant_(IoError{error}) {}

  static CommonError rabbitmq(std::string text) { return CommonError(RabbitMQError{std::move(text)}); }

  const Variant& variant() const { return variant_; }

  // The broker answered 404 NOT_FOUND because a queue or an exchange the request
  // named does not exist: an operator deleted it, or a broker restart or a lost
  // cluster node took it. Setting the queue up again is the cure.
  bool is_missing_queue_or_exchange() const;
  // The same answer for a queue.
  bool is_missing_queue() const;

  // One line, no trailing newline: "RabbitMQ error: Failed to connect: ...".
  std::string display() const;
  // The variant's name and its payload's debug form: RabbitMQError("...").
  std::string debug() const;
  // The display text of the wrapped library error; none for the text variants.
  std::optional<std::string> source() const;

  // This error, then its source, as causes below the given context line.
  ErrorChain context(std::string outer) const;

 private:
  Variant variant_;
};

// This error and its source as a general error value.
ErrorChain to_error_chain(const CommonError& error);

}  // namespace quorvane_common

template <>
struct fmt::formatter<quorvane_common::CommonError> : fmt::formatter<std::string> {
  auto format(const quorvane_common::CommonError& error, fmt::format_context& context) const {
    return fmt::formatter<std::string>::format(error.display(), context);
  }
};
