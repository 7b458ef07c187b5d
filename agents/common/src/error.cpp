#include "error.hpp"

#include <array>
#include <type_traits>
#include <variant>

#include "text/escape.hpp"

namespace quorvane_common {
namespace {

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

// Each variant's name and display prefix, in the order of CommonError::Variant.
struct VariantTexts {
  const char* name;
  const char* prefix;
};
constexpr std::array<VariantTexts, std::variant_size_v<CommonError::Variant>> variant_texts{{
    {"ConfigError", "Configuration error: "},
    {"RabbitMQError", "RabbitMQ error: "},
    {"WebSocketError", "WebSocket error: "},
    {"SerializationError", "Serialization error: "},
    {"TomlError", "TOML parse error: "},
    {"IoError", "IO error: "},
    {"AsyncError", "Async error: "},
    {"HealthCheckError", "Health check failed: "},
    {"ProcessingError", "Message processing error: "},
    {"ChannelError", "Channel error: "},
    {"Other", "Unknown error: "},
}};

// A text in double quotes, escaped as an error's debug form writes it.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  text::append_escaped(out, text, text::Escapes::Quoted);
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
  return variant_texts[variant_.index()].prefix + std::visit([](const auto& v) { return payload_text(v); }, variant_);
}

std::string CommonError::debug() const {
  return fmt::format("{}({})", variant_texts[variant_.index()].name,
                     std::visit([](const auto& v) { return payload_debug(v); }, variant_));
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

// RabbitMQ's reply texts for the two: "NOT_FOUND - no queue 'q' in vhost '/'",
// "NOT_FOUND - no exchange 'e' in vhost '/'", behind the reply code.
bool CommonError::is_missing_queue() const {
  const auto* rabbitmq = std::get_if<RabbitMQError>(&variant_);
  return rabbitmq && rabbitmq->text.find("404: NOT_FOUND - no queue ") != std::string::npos;
}

bool CommonError::is_missing_queue_or_exchange() const {
  const auto* rabbitmq = std::get_if<RabbitMQError>(&variant_);
  return is_missing_queue() || (rabbitmq && rabbitmq->text.find("404: NOT_FOUND - no exchange ") != std::string::npos);
}

ErrorChain CommonError::context(std::string outer) const { return to_error_chain(*this).context(std::move(outer)); }

ErrorChain to_error_chain(const CommonError& error) {
  ErrorChain chain(error.display());
  if (auto source = error.source()) chain.causes.push_back(std::move(*source));
  return chain;
}

}  // namespace quorvane_common
