#include "quic/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace kavrel_core {
namespace {

namespace ip = boost::asio::ip;
using quorvane_common::Result;
using quorvane_common::unexpected;

constexpr std::string_view scheme = "quic://";

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A port as a socket address literal writes it: decimal digits only.
std::optional<std::uint16_t> literal_port(std::string_view text) {
  std::uint16_t port = 0;
  if (!all_digits(text)) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// "192.0.2.1:4433" or "[2001:db8::1]:4433", nothing more and nothing less.
std::optional<QuicTarget> parse_address_literal(std::string_view rest) {
  boost::system::error_code error;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    const std::string host(rest.substr(1, close - 1));
    const auto address = ip::make_address_v6(host, error);
    const auto port = literal_port(rest.substr(close + 2));
    if (error || !port || address.scope_id() != 0) return std::nullopt;
    return QuicTarget{{address, *port}, host};
  }
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(rest.substr(0, colon));
  const auto address = ip::make_address_v4(host, error);
  const auto port = literal_port(rest.substr(colon + 1));
  if (error || !port) return std::nullopt;
  return QuicTarget{{address, *port}, host};
}

// Decimal digits after an optional "+", 0 to 65535.
Result<std::uint16_t> parse_port(std::string_view text) {
  auto digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (text.empty()) return unexpected(fmt::format("Invalid port '{}': cannot parse integer from empty string", text));
  if (!all_digits(digits)) return unexpected(fmt::format("Invalid port '{}': invalid digit found in string", text));
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return unexpected(fmt::format("Invalid port '{}': number too large to fit in target type", text));
  }
  return port;
}

}  // namespace

Result<QuicUrl> parse_quic_url(std::string_view url) {
  if (!url.starts_with(scheme)) return unexpected(std::string("QUIC URL must start with quic://"));
  const auto rest = url.substr(scheme.size());
  if (auto literal = parse_address_literal(rest)) {
    return QuicUrl{std::move(literal->host), literal->address.port(), literal->address};
  }
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return unexpected(fmt::format("QUIC URL must include port: {}", rest));
  auto port = parse_port(rest.substr(colon + 1));
  if (!port) return unexpected(std::move(port).error());
  return QuicUrl{std::string(rest.substr(0, colon)), *port, std::nullopt};
}

Result<QuicTarget> first_address(const QuicUrl& url, const LookupResult& found) {
  if (!found) return unexpected(fmt::format("DNS resolution failed for '{}': {}", url.host, found.error().text));
  if (found->empty()) return unexpected(fmt::format("No addresses found for '{}'", url.host));
  return QuicTarget{{found->front(), url.port}, url.host};
}

std::string format_address(const boost::asio::ip::udp::endpoint& address) {
  if (address.address().is_v6()) return fmt::format("[{}]:{}", address.address().to_string(), address.port());
  return fmt::format("{}:{}", address.address().to_string(), address.port());
}

}  // namespace kavrel_core
