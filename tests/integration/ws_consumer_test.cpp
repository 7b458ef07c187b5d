// The WebSocket source against a real WebSocket server on loopback.
#include "ws_consumer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "captured_log.hpp"
#include "source_run.hpp"
#include "temp_dir.hpp"
#include "test_certificates.hpp"
#include "ws_test_server.hpp"

namespace {

namespace asio = boost::asio;
using namespace kavrel_core;
using namespace kavrel_test;
using namespace std::chrono_literals;
using Level = quorvane_common::log::Level;
using Kind = ClientFrame::Kind;


std::string alert_text(const std::string& symbol) {
  return R"({"type":"Alert","data":{"timestamp":"2024-03-04T09:30:01-05:00","symbol":")" + symbol +
         R"(","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break","price":4.12,)"
         R"("move_amount":0.07,"move_percent":1.73,"volume":1250000,"volume_display":"1.2M","volume_ratio":6.4,)"
         R"("tier":"A","tier_display":"A","details":"Lvl: $4.05","recommendation":"TAKE","confidence_score":0.82,)"
         R"("reasoning":["Fresh high of day"]}})";
}

std::string news_text(const std::string& symbol) {
  return R"({"type":"NewsContext","data":{"symbol":")" + symbol +
         R"(","timestamp":"2024-03-04T14:30:00Z","has_breaking_news":true,"articles":[{"provider":"benzinga",)"
         R"("article_id":"a1","headline":"Wins contract","article_time":"2024-03-04T14:29:00Z",)"
         R"("matched_keywords":["contract"]}],"lookback_minutes":30,"keywords":["contract"],"news_sentiment":0.6}})";
}

// A port on which nobody listens, for as long as the object lives: a socket
// holds it bound without listening, so no other test can take it meanwhile.
class ClosedPort {
 public:
  ClosedPort() : socket_(io_) {
    socket_.open(asio::ip::tcp::v4());
    socket_.bind({asio::ip::make_address("127.0.0.1"), 0});
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

class WsConsumerTest : public ::testing::Test {
 protected:
  CapturedLog log_;
};

TEST_F(WsConsumerTest, ForwardsEveryKindOfFrameAndKeepsTheConnection) {
  WsTestServer server;
  const std::string key = "s3cret-key";
  SourceRun run{WsConsumer(server.url("/api/ws/alerts?api_key=" + key))};
  auto session = server.accept();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->target(), "/api/ws/alerts?api_key=" + key);
  run.expect_event<Connected>();
  EXPECT_TRUE(log_.contains(Level::Info, "Connecting to WebSocket: ws://127.0.0.1:" + std::to_string(server.port()) +
                                             "/api/ws/alerts?api_key=***"));
  EXPECT_TRUE(log_.contains(Level::Info,
                            "WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)"));

  enum class Expect { Row, News, Connected, Disconnected, Nothing };
  struct Case {
    bool text;
    std::string payload;
    Expect event;
    std::string symbol;  // of a Row or News
    Level level;
    std::string log_line;  // empty: no line expected
  };
  const std::string unknown_type = R"({"type":"Alerts","data":{}})";
  const std::string truncated = alert_text("CUT").substr(0, 80);
  const Case cases[] = {
      {true, alert_text("GME"), Expect::Row, "GME", Level::Info, ""},
      {true, news_text("AMC"), Expect::News, "AMC", Level::Debug, "Received NewsContext for AMC"},
      {true, R"({"type":"Status","data":{"connected":false}})", Expect::Disconnected, "", Level::Debug,
       "Received status: connected=false"},
      {true, R"({"data":{"connected":true},"type":"Status"})", Expect::Connected, "", Level::Debug,
       "Received status: connected=true"},
      {false, alert_text("BIN"), Expect::Nothing, "", Level::Debug, "Received binary message (ignored)"},
      {true, unknown_type, Expect::Nothing, "", Level::Warn, ""},
      {true, truncated, Expect::Nothing, "", Level::Warn, ""},
      {true, "not json", Expect::Nothing, "", Level::Warn, ""},
      {true, alert_text("TSLA"), Expect::Row, "TSLA", Level::Info, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    if (c.text) {
      session->send_text(c.payload);
    } else {
      session->send_binary(c.payload);
    }
    switch (c.event) {
      case Expect::Row: EXPECT_EQ(run.expect_event<Row>().row.symbol, c.symbol); break;
      case Expect::News: EXPECT_EQ(run.expect_event<News>().context.symbol, c.symbol); break;
      case Expect::Connected: run.expect_event<Connected>(); break;
      case Expect::Disconnected: run.expect_event<Disconnected>(); break;
      case Expect::Nothing: run.expect_no_event(); break;
    }
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log_.wait_for(c.level, c.log_line));
    }
  }

  // Each undecodable text is logged once with the decoder's error and the whole text.
  const auto warnings = log_.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 3u);
  const std::string prefix = "Failed to parse WebSocket message: ";
  const std::string texts[] = {unknown_type, truncated, "not json"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(warnings[i].starts_with(prefix)) << warnings[i];
    EXPECT_TRUE(warnings[i].ends_with(" - " + texts[i])) << warnings[i];
    EXPECT_GT(warnings[i].size(), prefix.size() + 3 + texts[i].size()) << "no decoder error in " << warnings[i];
  }
  EXPECT_TRUE(warnings[0].find("unknown variant `Alerts`") != std::string::npos) << warnings[0];
  EXPECT_EQ(log_.count_containing(key), 0);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(WsConsumerTest, AnswersBothKindsOfPing) {
  WsTestServer server;
  SourceRun run{WsConsumer(server.url())};
  auto session = server.accept();
  ASSERT_TRUE(session);
  run.expect_event<Connected>();

  session->send_text(R"({"type":"Ping"})");
  auto reply = session->next_frame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, Kind::Text);
  EXPECT_EQ(reply->payload, R"({"type":"Pong"})");
  EXPECT_TRUE(log_.contains(Level::Info, "Received app-level ping, sending text pong"));

  session->send_ping("abc");
  reply = session->next_frame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, Kind::Pong);
  EXPECT_EQ(reply->payload, "abc");
  EXPECT_TRUE(log_.wait_for(Level::Info, "Received WS ping, sending WS pong"));
  run.expect_no_event();
}

// A server frame as it goes on the wire (servers do not mask).
std::string wire_frame(unsigned char opcode, const std::string& payload, bool final = true) {
  std::string bytes(1, static_cast<char>((final ? 0x80 : 0x00) | opcode));
  if (payload.size() < 126) {
    bytes += static_cast<char>(payload.size());
  } else {
    bytes += static_cast<char>(126);
    bytes += static_cast<char>(payload.size() >> 8);
    bytes += static_cast<char>(payload.size() & 0xff);
  }
  return bytes + payload;
}

TEST_F(WsConsumerTest, FramesArrivingTogetherAreReadInOrderWhateverTheirKind) {
  WsTestServer server;
  SourceRun run{WsConsumer(server.url())};
  auto session = server.accept();
  ASSERT_TRUE(session);
  run.expect_event<Connected>();

  constexpr unsigned char continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9;
  const std::string split = alert_text("SPLIT");
  const std::string close_payload = std::string("\x03\xe8", 2) + "done";  // 1000, "done"
  // Larger than one read of the WebSocket layer; JSON allows the trailing blanks.
  const std::string large = alert_text("LARGE") + std::string(3000, ' ');
  session->send_raw(wire_frame(text, alert_text("FIRST")) + wire_frame(binary, "ignored") + wire_frame(ping, "p") +
                    wire_frame(text, large) + wire_frame(text, split.substr(0, 40), false) +
                    wire_frame(continuation, split.substr(40)) + wire_frame(text, news_text("NEWS")) +
                    wire_frame(text, alert_text("LAST")) + wire_frame(close, close_payload));

  EXPECT_EQ(run.expect_event<Row>().row.symbol, "FIRST");
  EXPECT_EQ(run.expect_event<Row>().row.symbol, "LARGE");
  EXPECT_EQ(run.expect_event<Row>().row.symbol, "SPLIT");
  EXPECT_EQ(run.expect_event<News>().context.symbol, "NEWS");
  EXPECT_EQ(run.expect_event<Row>().row.symbol, "LAST");
  run.expect_event<Disconnected>();
  auto pong = session->next_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->kind, Kind::Pong);
  EXPECT_EQ(pong->payload, "p");
  EXPECT_TRUE(log_.contains(Level::Info, "Alert WS: received Close frame from server: Some(code: 1000, reason: \"done\")"));
  EXPECT_TRUE(log_.messages(Level::Warn).empty());
}

TEST_F(WsConsumerTest, InvalidTextAmongFramesArrivingTogetherEndsTheConnectionAtOnce) {
  WsTestServer server;
  SourceRun run{WsConsumer(server.url())};
  auto session = server.accept();
  ASSERT_TRUE(session);
  run.expect_event<Connected>();
  // A server that neither answers the Close frame nor ends the connection must
  // not hold up the source, nor anything else on its thread.
  session->stop_reading();
  constexpr unsigned char text = 0x1;
  session->send_raw(wire_frame(text, alert_text("FIRST")) + wire_frame(text, "\xff\xfe not UTF-8") +
                    wire_frame(text, alert_text("NEVER")));

  EXPECT_EQ(run.expect_event<Row>().row.symbol, "FIRST");
  run.expect_event<Disconnected>();
  const auto errors = log_.messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("WebSocket error: WebSocket receive error: ")) << errors[0];
  const auto before = std::chrono::steady_clock::now();
  run.shut_down();
  EXPECT_TRUE(run.finished(1s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

TEST_F(WsConsumerTest, ServerCloseEndsTheConnectionAndShutdownCutsTheWait) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    std::string rendering;
  };
  const Case cases[] = {
      {1000, "bye", R"(Some(code: 1000, reason: "bye"))"},
      {1001, "", R"(Some(code: 1001, reason: ""))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rendering);
    CapturedLog log;
    WsTestServer server;
    SourceRun run{WsConsumer(server.url())};
    auto session = server.accept();
    ASSERT_TRUE(session);
    run.expect_event<Connected>();

    session->close(c.code, c.reason);
    run.expect_event<Disconnected>();
    EXPECT_TRUE(log.contains(Level::Info, "Alert WS: received Close frame from server: " + c.rendering));
    EXPECT_EQ(log.messages(Level::Error), std::vector<std::string>{"WebSocket error: Connection closed by server"});

    const auto before = std::chrono::steady_clock::now();
    run.shut_down();
    EXPECT_TRUE(run.finished(1s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_EQ(log.count_containing("Reconnecting to WebSocket..."), 0);
    EXPECT_EQ(log.count_containing("Shutdown requested"), 0);
    EXPECT_EQ(server.connections(), 1);
  }
}

TEST_F(WsConsumerTest, ReconnectsFiveSecondsAfterTheServerCloses) {
  WsTestServer server;
  SourceRun run{WsConsumer(server.url())};
  auto first = server.accept();
  ASSERT_TRUE(first);
  run.expect_event<Connected>();
  first->close(1000, "restart");
  run.expect_event<Disconnected>();
  const auto closed_at = std::chrono::steady_clock::now();

  auto second = server.accept(8s);
  ASSERT_TRUE(second);
  const auto waited = std::chrono::steady_clock::now() - closed_at;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 6s);
  run.expect_event<Connected>();

  const std::vector<std::string> expected = {
      "Connecting to WebSocket: " + server.url(),
      "WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)",
      "Alert WS: received Close frame from server: Some(code: 1000, reason: \"restart\")",
      "Reconnecting to WebSocket...",
      "Connecting to WebSocket: " + server.url(),
      "WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)",
  };
  EXPECT_EQ(log_.messages(Level::Info), expected);
}

TEST_F(WsConsumerTest, NobodyListeningGivesOneErrorAndOneDisconnectedPerAttempt) {
  const ClosedPort closed;
  const auto url = "ws://127.0.0.1:" + std::to_string(closed.port()) + "/api/ws/alerts";
  SourceRun run{WsConsumer(url)};
  run.expect_event<Disconnected>();
  run.expect_no_event(4500ms);
  EXPECT_EQ(log_.messages(Level::Error).size(), 1u);
  run.expect_event<Disconnected>(1500ms);
  EXPECT_TRUE(log_.contains(Level::Info, "Reconnecting to WebSocket..."));
  run.shut_down();
  ASSERT_TRUE(run.finished(1s));

  const auto errors = log_.messages(Level::Error);
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& error : errors) {
    EXPECT_TRUE(error.starts_with("WebSocket error: ")) << error;
    EXPECT_TRUE(error.find("Connection refused") != std::string::npos) << error;
  }
  EXPECT_EQ(log_.count_containing("Connecting to WebSocket: " + url), 2);
}

TEST_F(WsConsumerTest, ShutdownWhileReceivingSendsACloseFrame) {
  enum class Server { Answers, StoppedReading, AnswersButKeepsTcpOpen };
  struct Case {
    const char* name;
    Server server;
  };
  const Case cases[] = {{"server answers the close", Server::Answers},
                        {"server has stopped reading", Server::StoppedReading},
                        {"server answers with its own Close and keeps TCP open", Server::AnswersButKeepsTcpOpen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    WsTestServer server;
    SourceRun run{WsConsumer(server.url())};
    auto session = server.accept();
    ASSERT_TRUE(session);
    run.expect_event<Connected>();
    if (c.server != Server::Answers) session->stop_reading();

    run.shut_down();
    if (c.server == Server::AnswersButKeepsTcpOpen) session->send_raw(wire_frame(0x8, std::string("\x03\xe8", 2)));
    // A server that does not complete the closing handshake holds it up for at most a moment.
    EXPECT_TRUE(run.finished(2s));
    if (c.server == Server::Answers) {
      auto frame = session->next_frame();
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->kind, Kind::Close);
      EXPECT_FALSE(frame->close_code);
    }
    EXPECT_TRUE(log.contains(Level::Info, "Shutdown signal received, closing WebSocket"));
    EXPECT_TRUE(log.messages(Level::Error).empty());
    run.expect_no_event();
  }
}

TEST_F(WsConsumerTest, ServerCloseIsRecognisedWhateverTheServerThenDoesWithTcp) {
  // The Close frames go out raw: the test server's own WebSocket layer takes no part.
  enum class Then { ClosesTcpAtOnce, ClosesTcpLaterWithoutReading, KeepsTcpOpen };
  struct Case {
    const char* name;
    std::string payload;
    std::string rendering;
    Then then;
  };
  const Case cases[] = {
      {"closes TCP at once", std::string("\x03\xe8", 2) + "bye", R"(Some(code: 1000, reason: "bye"))",
       Then::ClosesTcpAtOnce},
      {"closes TCP half a second later without reading", "", "None", Then::ClosesTcpLaterWithoutReading},
      {"keeps TCP open", std::string("\x03\xe9", 2), R"(Some(code: 1001, reason: ""))", Then::KeepsTcpOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    WsTestServer server;
    SourceRun run{WsConsumer(server.url())};
    auto session = server.accept();
    ASSERT_TRUE(session);
    run.expect_event<Connected>();
    if (c.then != Then::ClosesTcpAtOnce) session->stop_reading();

    const auto sent = std::chrono::steady_clock::now();
    session->send_raw(wire_frame(0x8, c.payload));
    if (c.then == Then::ClosesTcpAtOnce) session->drop_connection();
    if (c.then == Then::ClosesTcpLaterWithoutReading) {
      std::this_thread::sleep_for(500ms);
      session->drop_connection();
    }
    run.expect_event<Disconnected>();
    // At most the second the closing handshake is given.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2500ms);
    EXPECT_TRUE(log.contains(Level::Info, "Alert WS: received Close frame from server: " + c.rendering));
    EXPECT_EQ(log.messages(Level::Error), std::vector<std::string>{"WebSocket error: Connection closed by server"});

    if (c.then == Then::KeepsTcpOpen) {
      // The source goes on as after any failure, while the old connection is still held.
      auto next = server.accept(8s);
      ASSERT_TRUE(next);
      run.expect_event<Connected>();
    }
  }
}

TEST_F(WsConsumerTest, ShutdownBeforeStartMakesNoConnection) {
  WsTestServer server;
  SourceRun run{WsConsumer(server.url()), true};
  ASSERT_TRUE(run.finished(2s));
  EXPECT_EQ(log_.messages(Level::Info), std::vector<std::string>{"Shutdown requested, stopping WebSocket consumer"});
  EXPECT_EQ(server.connections(), 0);
  run.expect_no_event();
}

TEST_F(WsConsumerTest, ShutdownAbandonsAConnectionThatNeverOpens) {
  // A listener that accepts TCP but never answers the handshake.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  SourceRun run{WsConsumer("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/")};
  EXPECT_TRUE(log_.wait_for(Level::Info, "Connecting to WebSocket: ws://127.0.0.1:" +
                                             std::to_string(silent.local_endpoint().port()) + "/"));
  run.expect_no_event();
  run.shut_down();
  EXPECT_TRUE(run.finished(1s));
  EXPECT_TRUE(log_.messages(Level::Error).empty());
}

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(WsConsumerTest, SecureConnectionsTrustOnlyTheConfiguredAuthority) {
  const TempDir dir;
  const auto certificates = make_test_certificates(dir.path() / "any", "kavrel test authority");
  const auto localhost_only = make_test_certificates(dir.path() / "localhost", "kavrel test authority", false);
  struct Case {
    const char* name;
    const TestCertificates* served;
    std::string host;
    bool trust_test_authority;
    std::string failure;  // empty: the connection opens
  };
  const Case cases[] = {
      {"address checked as an IP address", &certificates, "127.0.0.1", true, ""},
      {"name checked as a DNS name", &certificates, "localhost", true, ""},
      {"authority not trusted", &certificates, "127.0.0.1", false,
       "WebSocket error: TLS handshake failed: certificate verify failed (unable to get local issuer certificate)"},
      {"certificate for a name, not the address", &localhost_only, "127.0.0.1", true,
       "WebSocket error: TLS handshake failed: certificate verify failed (IP address mismatch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    ScopedEnvironment trust("SSL_CERT_FILE", c.trust_test_authority
                                                 ? std::optional(c.served->ca_file.string())
                                                 : std::nullopt);
    WsTestServer server(ServerTls{c.served->certificate_file, c.served->key_file});
    SourceRun run{WsConsumer("wss://" + c.host + ":" + std::to_string(server.port()) + "/api/ws/alerts")};
    if (c.failure.empty()) {
      auto session = server.accept();
      ASSERT_TRUE(session);
      run.expect_event<Connected>();
      session->send_text(alert_text("SECURE"));
      EXPECT_EQ(run.expect_event<Row>().row.symbol, "SECURE");
      session->send_ping("tls");
      auto pong = session->next_frame();
      ASSERT_TRUE(pong);
      EXPECT_EQ(pong->payload, "tls");
    } else {
      run.expect_event<Disconnected>();
      EXPECT_EQ(log.messages(Level::Error), std::vector<std::string>{c.failure});
    }
  }
}

}  // namespace

namespace {

TEST_F(WsConsumerTest, WithAStaleLimitASilentConnectionIsProbedAndGivenUpWhenTheProbeBringsNothing) {
  WsTestServer server;
  SourceRun run{WsConsumer(server.url(), 1s)};
  auto session = server.accept();
  ASSERT_TRUE(session);
  run.expect_event<Connected>();
  // Quiet for a second: one Ping frame, which the server answers while it reads.
  for (int probe = 0; probe < 2; ++probe) {
    const auto frame = session->next_frame(3s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, Kind::Ping);
  }
  // A message is as good a sign of life as a Pong.
  session->send_text(alert_text("LIVE"));
  EXPECT_EQ(run.expect_event<Row>().row.symbol, "LIVE");
  EXPECT_TRUE(log_.messages(Level::Error).empty());

  // Now nothing answers: a second and the probe's ten later the connection is given up.
  session->stop_reading();
  const auto stopped = std::chrono::steady_clock::now();
  const auto lost = run.expect_event<Disconnected>(15s);
  EXPECT_EQ(lost.reason, "no data for 11 s");
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 10s);
  EXPECT_EQ(log_.messages(Level::Error), std::vector<std::string>{"WebSocket error: No data from the alert service for 11 s"});
  // And reached again 5 s later, as after any failure.
  EXPECT_TRUE(server.accept(7s));
}

TEST_F(WsConsumerTest, WithAStaleLimitAServerThatNeverAnswersTheHandshakeIsGivenUpAsSilent) {
  // A hung server: its kernel accepts the connection, nobody answers the upgrade.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(silent.local_endpoint().port());
  const auto started = std::chrono::steady_clock::now();
  SourceRun run{WsConsumer("ws://127.0.0.1:" + port + "/", 1s)};
  EXPECT_EQ(run.expect_event<Disconnected>(15s).reason, "no data for 11 s");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(log_.messages(Level::Error), std::vector<std::string>{"WebSocket error: No data from the alert service for 11 s"});
  // Tried again 5 s later, as after any failure.
  EXPECT_TRUE(log_.wait_for(Level::Info, "Reconnecting to WebSocket...", 7s));
  run.shut_down();
  EXPECT_TRUE(run.finished(1s));
}

TEST_F(WsConsumerTest, TheFootersWordsComeWithEachDisconnected) {
  const ClosedPort closed;
  SourceRun refused{WsConsumer("ws://127.0.0.1:" + std::to_string(closed.port()) + "/api/ws/alerts")};
  EXPECT_EQ(refused.expect_event<Disconnected>().reason, "connection refused");
  // The server's own status message has no reason of the source's.
  WsTestServer server;
  SourceRun run{WsConsumer(server.url())};
  auto session = server.accept();
  ASSERT_TRUE(session);
  run.expect_event<Connected>();
  session->send_text(R"({"type":"Status","data":{"connected":false}})");
  EXPECT_EQ(run.expect_event<Disconnected>().reason, "");
}

}  // namespace
