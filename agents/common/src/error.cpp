#include "error.hpp"

#include <type_traits>

namespace quorvane_common {
namespace {

template <class T>
inline constexpr bool always_false = false;

// The payload's own display text.
template <class V>
std::string payload_text(const V& v) {
  if constexpr (requires { v.text; }) {
    return v.text;
  } else if constexpr (std::is_same_v<V, CommonError::IoError>) {
    return v.error.message();
  } else {
    return v.error.message;
  }
}

template <class V>
constexpr const char* display_prefix() {
  using E = CommonError;
  if constexpr (std::is_same_v<V, E::ConfigError>) return "Configuration error: ";
  else if constexpr (std::is_same_v<V, E::RabbitMQError>) return "RabbitMQ error: ";
  else if constexpr (std::is_same_v<V, E::WebSocketError>) return "WebSocket error: ";
  else if constexpr (std::is_same_v<V, E::SerializationError>) return "Serialization error: ";
  else if constexpr (std::is_same_v<V, E::TomlError>) return "TOML parse error: ";
  else if constexpr (std::is_same_v<V, E::IoError>) return "IO error: ";
  else if constexpr (std::is_same_v<V, E::AsyncError>) return "Async error: ";
  else if constexpr (std::is_same_v<V, E::HealthCheckError>) return "Health check failed: ";
  else if constexpr (std::is_same_v<V, E::ProcessingError>) return "Message processing error: ";
  else if constexpr (std::is_same_v<V, E::ChannelError>) return "Channel error: ";
  else if constexpr (std::is_same_v<V, E::Other>) return "Unknown error: ";
  else static_assert(always_false<V>);
}

template <class V>
constexpr const char* variant_name() {
  using E = CommonError;
  if constexpr (std::is_same_v<V, E::ConfigError>) return "ConfigError";
  else if constexpr (std::is_same_v<V, E::RabbitMQError>) return "RabbitMQError";
  else if constexpr (std::is_same_v<V, E::WebSocketError>) return "WebSocketError";
  else if constexpr (std::is_same_v<V, E::SerializationError>) return "SerializationError";
  else if constexpr (std::is_same_v<V, E::TomlError>) return "TomlError";
  else if constexpr (std::is_same_v<V, E::IoError>) return "IoError";
  else if constexpr (std::is_same_v<V, E::AsyncError>) return "AsyncError";
  else if constexpr (std::is_same_v<V, E::HealthCheckError>) return "HealthCheckError";
  else if constexpr (std::is_same_v<V, E::ProcessingError>) return "ProcessingError";
  else if constexpr (std::is_same_v<V, E::ChannelError>) return "ChannelError";
  else if constexpr (std::is_same_v<V, E::Other>) return "Other";
  else static_assert(always_false<V>);
}

// A text in double quotes with quotes, backslashes and control bytes escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

template <class V>
std::string payload_debug(const V& v) {
  if constexpr (requires { v.text; }) {
    return quoted(v.text);
  } else if constexpr (std::is_same_v<V, CommonError::IoError>) {
    return fmt::format("Os {{ code: {}, category: {}, message: {} }}", v.error.value(), quoted(v.error.category().name()),
                       quoted(v.error.message()));
  } else if constexpr (std::is_same_v<V, CommonError::SerializationError>) {
    return fmt::format("JsonError {{ message: {} }}", quoted(v.error.message));
  } else {
    return fmt::format("TomlParseError {{ message: {} }}", quoted(v.error.message));
  }
}

}  // namespace

std::string CommonError::display() const {
  return std::visit([](const auto& v) { return display_prefix<std::decay_t<decltype(v)>>() + payload_text(v); },
                    variant_);
}

std::string CommonError::debug() const {
  return std::visit(
      [](const auto& v) { return fmt::format("{}({})", variant_name<std::decay_t<decltype(v)>>(), payload_debug(v)); },
      variant_);
}

std::optional<std::string> CommonError::source() const {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        if constexpr (requires { v.text; }) {
          return std::nullopt;
        } else {
          return payload_text(v);
        }
      },
      variant_);
}

ErrorChain CommonError::context(std::string outer) const { return to_error_chain(*this).context(std::move(outer)); }

ErrorChain to_error_chain(const CommonError& error) {
  ErrorChain chain(error.display());
  if (auto source = error.source()) chain.causes.push_back(std::move(*source));
  return chain;
}

}  // namespace quorvane_common
