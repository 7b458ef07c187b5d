/*
 * Runs parse_ws_url over two tables: URLs that must split into the fields a connection uses, and
 * URLs that must be refused with an exact error text. Each result is asserted before it is read,
 * because the fields belong to a success and the error to a failure.
 */
#include "ws_url.hpp"

#include <gtest/gtest.h>

using kavrel_core::parse_ws_url;

TEST(WsUrl, SplitsWhatTheConnectionNeeds) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    const char* port;
    const char* host_header;
    const char* target;
  };
  // A missing or empty port becomes 80 for ws and 443 for wss and then stays out of host_header.
  // IPv6 brackets are dropped from host but kept in host_header. User info and the fragment
  // vanish, while the query stays in target behind a path of at least /.
  const Case cases[] = {
      {"ws://127.0.0.1:8080/api/ws/alerts", false, "127.0.0.1", "8080", "127.0.0.1:8080", "/api/ws/alerts"},
      {"wss://alerts.example.com/api/ws/alerts?api_key=k&x=1", true, "alerts.example.com", "443",
       "alerts.example.com", "/api/ws/alerts?api_key=k&x=1"},
      {"ws://example.com", false, "example.com", "80", "example.com", "/"},
      {"ws://example.com?api_key=k", false, "example.com", "80", "example.com", "/?api_key=k"},
      {"WSS://[::1]:9443/a#fragment", true, "::1", "9443", "[::1]:9443", "/a"},
      {"ws://[::1]/a", false, "::1", "80", "[::1]", "/a"},
      {"ws://user:secret@example.com:81/a", false, "example.com", "81", "example.com:81", "/a"},
      {"ws://example.com:/a", false, "example.com", "80", "example.com", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parse_ws_url(c.url);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->secure, c.secure);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->host_header, c.host_header);
    EXPECT_EQ(parsed->target, c.target);
  }
}

TEST(WsUrl, RefusesWhatCannotBeOpenedWithoutRepeatingTheQuery) {
  struct Case {
    const char* url;
    const char* error;
  };
  // The expected texts quote at most the scheme or port at fault. A port above 65535, a zero and a
  // leading + are all refused.
  const Case cases[] = {
      {"http://example.com/a?api_key=k", "invalid URL: unsupported scheme \"http\", expected ws or wss"},
      {"example.com/a?api_key=k", "invalid URL: expected ws:// or wss://"},
      {"ws:///a?api_key=k", "invalid URL: missing host"},
      {"ws://example.com:99999/a?api_key=k", "invalid URL: bad port \"99999\""},
      {"ws://example.com:0/a", "invalid URL: bad port \"0\""},
      {"ws://example.com:+80/a", "invalid URL: bad port \"+80\""},
      {"ws://[::1/a?api_key=k", "invalid URL: unterminated IPv6 address"},
      {"ws://[::1]x/a", "invalid URL: unexpected text after the IPv6 address"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_ws_url(c.url);
    ASSERT_FALSE(parsed) << c.url;
    EXPECT_EQ(parsed.error(), c.error) << c.url;
  }
}
