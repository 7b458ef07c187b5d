#include "quic/url.hpp"
#include "quic_url_lookup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <optional>
#include <string>

using kavrel_core::format_address;
using kavrel_test::resolve_quic_url;

namespace {

struct Refused {
  std::string url;
  std::string error;
};

TEST(ResolveQuicUrl, RefusesMalformedUrlsWithExactTexts) {
  const Refused cases[] = {
      {"", "QUIC URL must start with quic://"},
      {"quic:/", "QUIC URL must start with quic://"},
      {"http://127.0.0.1:4433", "QUIC URL must start with quic://"},
      {"QUIC://127.0.0.1:4433", "QUIC URL must start with quic://"},
      {"Quic://localhost:4433", "QUIC URL must start with quic://"},
      {"quic://", "QUIC URL must include port: "},
      {"quic://localhost", "QUIC URL must include port: localhost"},
      {"quic://alerts.example.com", "QUIC URL must include port: alerts.example.com"},
      {"quic://localhost:", "Invalid port '': cannot parse integer from empty string"},
      {"quic://localhost:+", "Invalid port '+': invalid digit found in string"},
      {"quic://localhost:4433/alerts", "Invalid port '4433/alerts': invalid digit found in string"},
      {"quic://127.0.0.1:4433/", "Invalid port '4433/': invalid digit found in string"},
      {"quic://localhost:-1", "Invalid port '-1': invalid digit found in string"},
      {"quic://localhost: 4433", "Invalid port ' 4433': invalid digit found in string"},
      {"quic://localhost:65536", "Invalid port '65536': number too large to fit in target type"},
      {"quic://localhost:99999999999999999999", "Invalid port '99999999999999999999': number too large to fit in target type"},
      // Brackets without a port are no socket address: split at the last colon, "1]" is the port.
      {"quic://[::1]", "Invalid port '1]': invalid digit found in string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto result = resolve_quic_url(c.url);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

struct Resolved {
  std::string url;
  std::string address;
  std::string host;
};

TEST(ResolveQuicUrl, TakesAddressLiteralsAsWritten) {
  const Resolved cases[] = {
      {"quic://127.0.0.1:4433", "127.0.0.1:4433", "127.0.0.1"},
      {"quic://192.0.2.7:0", "192.0.2.7:0", "192.0.2.7"},
      {"quic://10.1.2.3:65535", "10.1.2.3:65535", "10.1.2.3"},
      {"quic://[::1]:4433", "[::1]:4433", "::1"},
      {"quic://[2001:db8::5]:443", "[2001:db8::5]:443", "2001:db8::5"},
      {"quic://[0:0::1]:4433", "[::1]:4433", "0:0::1"},
      // Not a literal because of the sign, but the numeric host needs no name service either.
      {"quic://127.0.0.1:+4433", "127.0.0.1:4433", "127.0.0.1"},
      {"quic://127.0.0.1:04433", "127.0.0.1:4433", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto result = resolve_quic_url(c.url);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(format_address(result->address), c.address);
    EXPECT_EQ(result->host, c.host);
  }
}

// The resolver's own first answer for a name, to compare against.
std::optional<std::string> first_address_of(const char* host, const char* port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port, &hints, &found) != 0) return std::nullopt;
  char text[NI_MAXHOST];
  const bool ok = getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0;
  const bool v6 = found->ai_family == AF_INET6;
  freeaddrinfo(found);
  if (!ok) return std::nullopt;
  return v6 ? fmt::format("[{}]:{}", text, port) : fmt::format("{}:{}", text, port);
}

TEST(ResolveQuicUrl, ResolvesHostNamesToTheirFirstAddress) {
  const auto expected = first_address_of("localhost", "4433");
  ASSERT_TRUE(expected.has_value());
  for (const std::string url : {"quic://localhost:4433", "quic://localhost:+4433"}) {
    SCOPED_TRACE(url);
    const auto result = resolve_quic_url(url);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(format_address(result->address), *expected);
    EXPECT_EQ(result->host, "localhost");
  }
}

TEST(ResolveQuicUrl, ReportsResolverFailuresWithTheHost) {
  const std::string prefixes[][2] = {
      {"quic://no-such-host.invalid:4433", "DNS resolution failed for 'no-such-host.invalid': "},
      {"quic://[::1]:+4433", "DNS resolution failed for '[::1]': "},
      {"quic://:4433", "DNS resolution failed for '': "},
  };
  for (const auto& [url, prefix] : prefixes) {
    SCOPED_TRACE(url);
    const auto result = resolve_quic_url(url);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
    EXPECT_GT(result.error().size(), prefix.size()) << "the resolver's reason is missing";
  }
}

}  // namespace
