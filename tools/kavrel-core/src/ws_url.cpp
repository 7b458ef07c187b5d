/*
 * Splits a WebSocket URL by hand, from left to right: the scheme, then the authority up to the
 * path, query or fragment, then host and port out of the authority. The pieces are views into the
 * caller's text until they are copied into the result, and the first rule broken ends the parse
 * with an error.
 */
#include "ws_url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kavrel_core {
namespace {

using quorvane_common::unexpected;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // tolower is undefined for negative values, which a plain char can hold, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool is_valid_port(std::string_view text) {
  if (text.empty() || text.size() > 5 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // At most five digits remain here, so the value cannot exceed 99999 and the conversion cannot
  // overflow; "0" and "65536" fail the range test below.
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value >= 1 && value <= 65535;
}

}  // namespace

quorvane_common::Result<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl parsed;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return unexpected(std::string("invalid URL: expected ws:// or wss://"));
  const auto scheme = url.substr(0, scheme_end);
  if (equals_ignoring_case(scheme, "wss")) {
    parsed.secure = true;
  } else if (!equals_ignoring_case(scheme, "ws")) {
    return unexpected("invalid URL: unsupported scheme \"" + std::string(scheme) + "\", expected ws or wss");
  }

  auto rest = url.substr(scheme_end + 3);
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  auto authority = rest.substr(0, authority_end);
  auto target = rest.substr(authority_end);
  target = target.substr(0, std::min(target.find('#'), target.size()));

  // User information is not part of the WebSocket handshake; it is dropped.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view port;
  if (authority.starts_with('[')) {
    // An IPv6 address contains colons itself, so the port is looked for only after the bracket:
    // "[::1]:9000" gives host "::1" and port "9000".
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return unexpected(std::string("invalid URL: unterminated IPv6 address"));
    parsed.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return unexpected(std::string("invalid URL: unexpected text after the IPv6 address"));
      port = after.substr(1);
    }
  } else {
    // The first colon splits, so "a:b:c" leaves "b:c" as the port, which the digit check refuses.
    const auto colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (parsed.host.empty()) return unexpected(std::string("invalid URL: missing host"));

  const auto bracketed = authority.starts_with('[') ? "[" + parsed.host + "]" : parsed.host;
  // Also taken for a bare trailing colon, as in "host:"; the Host value then names no port.
  if (port.empty()) {
    parsed.port = parsed.secure ? "443" : "80";
    parsed.host_header = bracketed;
  } else {
    if (!is_valid_port(port)) return unexpected("invalid URL: bad port \"" + std::string(port) + "\"");
    parsed.port = std::string(port);
    parsed.host_header = bracketed + ":" + parsed.port;
  }

  // A request target must start with a slash: "?x=1" becomes "/?x=1", and an empty target becomes
  // "/".
  parsed.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  return parsed;
}

}  // namespace kavrel_core
