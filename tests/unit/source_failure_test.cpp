// How a source tells a lost attempt: the log's text and the footer's words
// come from the one value.
#include <gtest/gtest.h>

#include "source_failure.hpp"

namespace {

using kavrel_core::SourceFailure;
using Cause = SourceFailure::Cause;

TEST(SourceFailure, GivesTheLogItsTextAndTheFooterItsWords) {
  struct Case {
    SourceFailure failure;
    std::string text;
    std::string reason;
  } cases[] = {
      {{.what = "failed to connect to 127.0.0.1:9", .detail = "Connection refused", .cause = Cause::Refused},
       "failed to connect to 127.0.0.1:9: Connection refused", "connection refused"},
      {{.what = "failed to resolve feed.example", .detail = "Host not found", .cause = Cause::NameNotFound},
       "failed to resolve feed.example: Host not found", "name not found"},
      {{.what = "TLS handshake failed", .detail = "certificate verify failed (x)", .cause = Cause::Certificate},
       "TLS handshake failed: certificate verify failed (x)", "certificate not trusted"},
      {{.what = "WebSocket handshake failed", .detail = "declined (HTTP 401 Unauthorized)", .cause = Cause::HttpStatus,
        .figure = 401},
       "WebSocket handshake failed: declined (HTTP 401 Unauthorized)", "HTTP 401"},
      {{.what = "QUIC auth failed", .detail = R"({"status": "denied"})", .cause = Cause::AuthRefused},
       R"(QUIC auth failed: {"status": "denied"})", "API key refused"},
      {kavrel_core::silence_failure(std::chrono::seconds(40)), "No data from the alert service for 40 s",
       "no data for 40 s"},
      {{.what = "Failed to connect consumer",
        .detail = "RabbitMQ error: Failed to start consuming: server channel error 404: NOT_FOUND - no queue 'q' in vhost '/'",
        .cause = Cause::NoQueue},
       "Failed to connect consumer: RabbitMQ error: Failed to start consuming: server channel error 404: NOT_FOUND - "
       "no queue 'q' in vhost '/'",
       "no queue (setting up again)"},
      // Any other cause: the innermost words, the system's or the peer's.
      {{.what = "WebSocket receive error", .detail = "Connection reset by peer"}, "WebSocket receive error: Connection reset by peer",
       "Connection reset by peer"},
      {{.what = "Connection closed by server"}, "Connection closed by server", "Connection closed by server"},
      // An empty detail is still written, as the log always had it.
      {{.what = "QUIC auth failed", .detail = ""}, "QUIC auth failed: ", "QUIC auth failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.text(), c.text);
    EXPECT_EQ(c.failure.reason(), c.reason) << c.text;
  }
}

}  // namespace
