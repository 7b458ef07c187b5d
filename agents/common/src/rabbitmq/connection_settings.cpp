#include "rabbitmq/connection_settings.hpp"

#include <amqp.h>
#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace quorvane_common::rabbitmq {
namespace {

Result<long> parse_number(std::string_view key, std::string_view text, long min, long max) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
    return unexpected(fmt::format("invalid value for URL parameter '{}': expected a whole number from {} to {}", key,
                                  min, max));
  }
  return value;
}

Result<Ok> apply_parameter(ConnectionSettings& settings, std::string_view key, std::string_view value) {
  if (key == "heartbeat") {
    auto n = parse_number(key, value, 0, 65535);
    if (!n) return unexpected(n.error());
    settings.heartbeat_seconds = static_cast<int>(*n);
  } else if (key == "channel_max") {
    auto n = parse_number(key, value, 0, 65535);
    if (!n) return unexpected(n.error());
    settings.channel_max = static_cast<int>(*n);
  } else if (key == "frame_max") {
    auto n = parse_number(key, value, 4096, 2147483647);
    if (!n) return unexpected(n.error());
    settings.frame_max = static_cast<int>(*n);
  } else if (key == "connection_timeout") {
    auto n = parse_number(key, value, 1, 3600000);
    if (!n) return unexpected(n.error());
    settings.connection_timeout = std::chrono::milliseconds(*n);
  } else {
    return unexpected(fmt::format("unsupported URL parameter '{}'", key));
  }
  return Ok{};
}

}  // namespace

Result<ConnectionSettings> parse_amqp_url(std::string_view url) {
  const auto query_start = url.find('?');
  // rabbitmq-c's parser takes the URL without its query and decodes it in place.
  std::vector<char> buffer(url.begin(), url.begin() + std::min(query_start, url.size()));
  buffer.push_back('\0');
  amqp_connection_info info{};
  if (amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK) {
    return unexpected(std::string("invalid AMQP URL: expected amqp://[user[:password]@]host[:port][/vhost]"));
  }
  ConnectionSettings settings;
  settings.host = info.host;
  settings.port = info.port;
  settings.user = info.user;
  settings.password = info.password;
  settings.vhost = info.vhost;
  settings.tls = info.ssl != 0;

  if (query_start == std::string_view::npos) return settings;
  std::string_view query = url.substr(query_start + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return unexpected(fmt::format("URL parameter '{}' has no value", pair));
    if (auto applied = apply_parameter(settings, pair.substr(0, eq), pair.substr(eq + 1)); !applied) {
      return unexpected(applied.error());
    }
  }
  return settings;
}

}  // namespace quorvane_common::rabbitmq
