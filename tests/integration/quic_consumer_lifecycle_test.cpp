// The QUIC source's life: shutdown in each state, reconnects, and the server
// certificate check.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "quic/url.hpp"
#include "quic_harness.hpp"
#include "quic_url_lookup.hpp"

namespace {

namespace asio = boost::asio;
using kavrel_core::Connected;
using kavrel_core::Disconnected;
using kavrel_test::QuicHarness;
using Level = quorvane_common::log::Level;
using namespace std::chrono_literals;

// The server saw the connection go with the application's code 0 and "shutdown".
void expect_closed_for_shutdown(QuicHarness& harness) {
  ASSERT_TRUE(harness.server().wait_for([](const auto& records) { return records[0].gone; }, 5s));
  const auto close = harness.server().records()[0].close;
  ASSERT_TRUE(close.has_value());
  EXPECT_TRUE(close->application);
  EXPECT_EQ(close->code, 0u);
  EXPECT_EQ(close->reason, "shutdown");
}

bool has_connected(const std::vector<kavrel_core::ConsumerEvent>& events) {
  return std::any_of(events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<Connected>(e); });
}

TEST(QuicConsumerLifecycle, ShutdownWhileReceivingClosesWithCodeZeroAndReason) {
  QuicHarness harness;
  harness.run_consumer(harness.url(), "key");
  ASSERT_TRUE(harness.wait_events(has_connected));
  harness.shut_down();
  ASSERT_TRUE(harness.wait_finished(5s));
  ASSERT_NO_FATAL_FAILURE(expect_closed_for_shutdown(harness));
  EXPECT_EQ(harness.count<Disconnected>(), 0u);
  const auto lines = harness.log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, Level::Info);
  EXPECT_EQ(lines.back().message, "QUIC alerts: shutdown signal");
  for (const auto& line : lines) EXPECT_NE(line.level, Level::Error) << line.message;
}

TEST(QuicConsumerLifecycle, ShutdownDuringTheHandshakeAbandonsItSilently) {
  QuicHarness harness;
  // A peer that takes the first packet and never answers keeps the handshake open.
  asio::io_context io;
  asio::ip::udp::socket silent(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  harness.run_consumer("quic://" + kavrel_core::format_address(silent.local_endpoint()), "key");
  std::vector<char> packet(65536);
  asio::ip::udp::endpoint from;
  ASSERT_GT(silent.receive_from(asio::buffer(packet), from), 0u);

  harness.shut_down();
  ASSERT_TRUE(harness.wait_finished(5s));
  EXPECT_TRUE(harness.log().empty());
  EXPECT_TRUE(harness.events().empty());
}

TEST(QuicConsumerLifecycle, ShutdownWhileWaitingForTheAuthenticationReplyClosesWithCodeZeroAndReason) {
  QuicHarness harness;
  // The server reads the authentication line and never answers it.
  harness.server().set_behaviour({.answer_auth = false});
  harness.run_consumer(harness.url(), "key");
  ASSERT_TRUE(harness.server().wait_for([](const auto& records) { return !records.empty() && records[0].auth_line; },
                                        5s));
  harness.shut_down();
  // Without the signal the wait would last until the server's idle timeout.
  ASSERT_TRUE(harness.wait_finished(5s));
  ASSERT_NO_FATAL_FAILURE(expect_closed_for_shutdown(harness));
  EXPECT_TRUE(harness.events().empty());
  const auto lines = harness.log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "QUIC alerts: shutdown signal");
  for (const auto& line : lines) EXPECT_NE(line.level, Level::Error) << line.message;
}

TEST(QuicConsumerLifecycle, ShutdownBeforeTheStartMakesNoAttempt) {
  QuicHarness harness;
  harness.shut_down();
  harness.run_consumer(harness.url(), "key");
  ASSERT_TRUE(harness.wait_finished(5s));
  const auto lines = harness.log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Level::Info);
  EXPECT_EQ(lines[0].message, "Shutdown requested, stopping QUIC alert consumer");
  EXPECT_TRUE(harness.server().records().empty());
}

TEST(QuicConsumerLifecycle, ReconnectsFiveSecondsAfterTheServerClosed) {
  QuicHarness harness;
  harness.server().set_behaviour({.close_after = 1});
  harness.run_consumer(harness.url(), "key");
  ASSERT_TRUE(harness.wait_authenticated());
  harness.server().send_message(R"({"type":"Status","data":{"connected":true}})");

  ASSERT_TRUE(harness.wait_events([](const auto& events) {
    return std::any_of(events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<Disconnected>(e); });
  }));
  const auto failed_at = std::chrono::steady_clock::now();
  const std::string peer_text = "closed by peer: application error 1 (closing after the last message)";
  EXPECT_TRUE(harness.has_line(Level::Error, "QUIC alert: uni stream accept error: " + peer_text));
  EXPECT_TRUE(harness.has_line(Level::Error, "QUIC alert error: QUIC uni stream error: " + peer_text));

  harness.server().set_behaviour({});
  ASSERT_TRUE(harness.wait_line(Level::Info, "Reconnecting to QUIC alerts...", 10s));
  const auto waited = std::chrono::steady_clock::now() - failed_at;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 7s);
  ASSERT_TRUE(harness.server().wait_for(
      [](const auto& records) { return records.size() == 2 && records[1].authenticated; }, 10s));
  ASSERT_TRUE(harness.wait_events([](const auto& events) {
    return std::count_if(events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<Connected>(e); }) == 3;
  }));  // authentication, the status message, authentication again
  EXPECT_EQ(harness.count<Disconnected>(), 1u);
}

struct CertificateCase {
  std::string name;
  std::string bind;          // the server's address
  std::string host;          // the URL's host
  bool for_addresses;        // the certificate names the loopback addresses too
  bool accepted;
};

TEST(QuicConsumerLifecycle, ChecksTheCertificateAgainstTheNameOrAddress) {
  // The address "localhost" resolves to first, so the server is where the name leads.
  const auto localhost = kavrel_test::resolve_quic_url("quic://localhost:1");
  ASSERT_TRUE(localhost.has_value()) << localhost.error();
  const auto localhost_address = localhost->address.address().to_string();
  const CertificateCase cases[] = {
      {"IPv4 address", "127.0.0.1", "127.0.0.1", true, true},
      {"IPv6 address", "::1", "[::1]", true, true},
      {"host name", localhost_address, "localhost", false, true},
      {"address the certificate does not name", "127.0.0.1", "127.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuicHarness harness({.bind_address = c.bind, .certificate_for_addresses = c.for_addresses});
    harness.run_consumer(fmt::format("quic://{}:{}", c.host, harness.server().local_endpoint().port()), "key");
    ASSERT_TRUE(harness.wait_events([](const auto& events) { return !events.empty(); }));
    if (c.accepted) {
      EXPECT_TRUE(std::holds_alternative<Connected>(harness.events()[0]));
      EXPECT_TRUE(harness.has_line(
          Level::Info, "QUIC alerts: connected to " + kavrel_core::format_address(harness.server().local_endpoint())));
    } else {
      EXPECT_TRUE(std::holds_alternative<Disconnected>(harness.events()[0]));
      const auto lines = harness.log();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].message.starts_with("QUIC alert error: certificate verification failed: ")) << lines[0].message;
    }
  }
}

struct FailedAttempt {
  std::string name;
  std::string error;  // the start of the text after "QUIC alert error: "
};

TEST(QuicConsumerLifecycle, EachFailedAttemptIsOneErrorAndOneDisconnected) {
  const FailedAttempt cases[] = {
      {"untrusted authority", "certificate verification failed: "},
      {"malformed URL", "QUIC URL must start with quic://"},
      {"nothing listening", "Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuicHarness harness;
    std::string url = harness.url();
    if (c.name == "untrusted authority") {
      // The same authority name with another key: the server's certificate does not chain to it.
      const auto stranger = kavrel_test::make_test_certificates(harness.directory().path() / "stranger", "kavrel test authority");
      setenv("SSL_CERT_FILE", stranger.ca_file.c_str(), 1);
    } else if (c.name == "malformed URL") {
      url = "QUIC" + url.substr(4);
    } else {
      asio::io_context io;
      asio::ip::udp::socket closed(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      url = "quic://" + kavrel_core::format_address(closed.local_endpoint());
    }
    harness.run_consumer(url, "key");
    ASSERT_TRUE(harness.wait_events([](const auto& events) { return !events.empty(); }));
    const auto lines = harness.log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::Error);
    EXPECT_TRUE(lines[0].message.starts_with("QUIC alert error: " + c.error)) << lines[0].message;
    EXPECT_EQ(harness.events().size(), 1u);
    EXPECT_EQ(harness.count<Disconnected>(), 1u);
    // A shutdown during the delay ends the task at once, without a reconnect.
    harness.shut_down();
    ASSERT_TRUE(harness.wait_finished(2s));
    EXPECT_EQ(harness.log().size(), 1u);
  }
}

}  // namespace

TEST(QuicConsumerLifecycle, AQuietConnectionOutlivesTheIdleTimeout) {
  // The service gives up on a connection silent for one second; four seconds
  // without a message must not cost it, so the source keeps it alive.
  QuicHarness harness({.idle_timeout = 1s});
  harness.run_consumer(harness.url(), "key");
  ASSERT_TRUE(harness.wait_events(has_connected));
  std::this_thread::sleep_for(4s);
  harness.server().send_message(R"({"type":"Status","data":{"connected":true}})");
  EXPECT_TRUE(harness.wait_events([](const auto& events) { return events.size() == 2; }, 5s));
  EXPECT_EQ(harness.count<Connected>(), 2u);
  EXPECT_EQ(harness.count<Disconnected>(), 0u);
  EXPECT_EQ(harness.server().records().size(), 1u);
  for (const auto& line : harness.log()) EXPECT_NE(line.level, Level::Error) << line.message;
  harness.shut_down();
  EXPECT_TRUE(harness.wait_finished(5s));
}
