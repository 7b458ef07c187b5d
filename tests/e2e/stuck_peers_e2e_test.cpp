// The real program on a pseudo-terminal against peers that stop answering: the
// quit key and the signals still end it at once, with the terminal restored.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "program_log.hpp"
#include "pty_session.hpp"
#include "run_process.hpp"
#include "tcp_forwarder.hpp"
#include "temp_dir.hpp"
#include "test_broker.hpp"
#include "test_name_server.hpp"
#include "ws_test_server.hpp"

namespace {

using namespace kavrel_test;
using namespace std::chrono_literals;
using Direction = TcpForwarder::Direction;
using Clock = std::chrono::steady_clock;

// The quit key and the signals end the program within about a second; the
// limit leaves room for a loaded machine, a stuck peer held it for good.
constexpr auto quit_limit = 3s;
// An exchange no other test uses.
const std::string exchange = "quorvane.scanner";

struct Kavrel {
  TempDir dir;
  std::size_t log_start = program_log_size();
  PtySession session;

  explicit Kavrel(const std::string& config)
      : session({KAVREL_BINARY, "--config", dir.write("kavrel.toml", config).string()}) {}
  // With its lookups going to `name_server`.
  Kavrel(const std::string& config, const TestNameServer& name_server)
      : session(name_server.command({KAVREL_BINARY, "--config", dir.write("kavrel.toml", config).string()})) {}

  bool log_shows(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return wait_until([&] { return log().find(text) != std::string::npos; }, limit);
  }
  std::string log() const { return program_log_since(log_start); }

  // Quits as asked and checks that the program ended in time, the orderly way.
  void quit_and_expect_orderly_end(const std::string& how) {
    const auto asked = Clock::now();
    if (how == "SIGTERM") {
      session.send_signal(SIGTERM);
    } else if (how == "SIGHUP") {
      session.send_signal(SIGHUP);
    } else {
      session.type(how);
    }
    const auto status = session.wait_exit(20s);
    const auto took = Clock::now() - asked;
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, quit_limit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(session.wait_for_text("Kavrel stopped", 2s)) << session.screen_text();
    EXPECT_TRUE(same_modes(session.modes(), session.initial_modes()));
  }
};

std::string rabbitmq_config(std::uint16_t port) {
  return "[agent]\n[rabbitmq]\nurl = \"" + amqp_url_with_port(port) + "\"\nalerts_exchange = \"" + exchange +
         "\"\n[display]\nupdate_interval_ms = 100\n";
}

// Methods of AMQP 0-9-1 as they open a method frame's payload: class and method id.
std::string method(unsigned char class_id, unsigned char method_id) {
  return std::string{'\0', static_cast<char>(class_id), '\0', static_cast<char>(method_id)};
}

void delete_consumer_queue(const std::string& log) {
  const std::string marker = "Consuming from queue: ";
  const auto named = log.find(marker);
  if (named == std::string::npos) return;
  const auto start = named + marker.size();
  broker_ctl({"delete_queue", log.substr(start, log.find('\n', start) - start)});
}

}  // namespace

TEST(StuckPeersEndToEnd, QuitEndsTheProgramWhileTheWebSocketServerHoldsTcpOpen) {
  WsTestServer server;
  Kavrel kavrel("[agent]\n[connection]\nwebsocket_url = \"" + server.url() + "\"\n[display]\n");
  auto session = server.accept(20s);
  ASSERT_TRUE(session);
  ASSERT_TRUE(kavrel.session.wait_for_text("ALERTS", 20s)) << kavrel.session.screen_text();
  // The server answers the program's Close with its own, then never ends the connection.
  session->stop_reading();
  const auto asked = Clock::now();
  kavrel.session.type("q");
  session->send_raw(std::string("\x88\x02\x03\xe8", 4));
  EXPECT_EQ(kavrel.session.wait_exit(20s), 0);
  EXPECT_LT(Clock::now() - asked, quit_limit);
  EXPECT_TRUE(kavrel.session.wait_for_text("Kavrel stopped", 2s)) << kavrel.session.screen_text();
  EXPECT_TRUE(same_modes(kavrel.session.modes(), kavrel.session.initial_modes()));
}

TEST(StuckPeersEndToEnd, QuitAndSignalsEndTheProgramWhileTheBrokerNeverAnswersTheLogin) {
  // Before raw mode Ctrl+C reaches the program as a signal.
  for (const std::string how : {"\x03", "SIGTERM"}) {
    SCOPED_TRACE(how == "SIGTERM" ? "SIGTERM" : "Ctrl+C");
    TcpForwarder broker("127.0.0.1", test_amqp_port());
    broker.freeze();
    Kavrel kavrel(rabbitmq_config(broker.port()));
    ASSERT_TRUE(kavrel.log_shows("Connecting to RabbitMQ")) << kavrel.log();
    kavrel.session.settle(300ms);
    kavrel.quit_and_expect_orderly_end(how);
    EXPECT_EQ(kavrel.log().find("ERROR"), std::string::npos) << kavrel.log();
  }
}

TEST(StuckPeersEndToEnd, QuitEndsTheProgramWhileTheBrokerIsFrozenDuringSetUp) {
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {{"exchange.declare", method(40, 10)},
                        {"queue.declare", method(50, 10)},
                        {"basic.consume", method(60, 20)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpForwarder broker("127.0.0.1", test_amqp_port());
    // The request reaches the broker; nothing comes back any more.
    broker.freeze_after(Direction::ToTarget, c.request);
    Kavrel kavrel(rabbitmq_config(broker.port()));
    ASSERT_TRUE(wait_until([&] { return broker.frozen(); }, 20s));
    ASSERT_TRUE(kavrel.session.wait_for_text("ALERTS", 20s)) << kavrel.session.screen_text();
    kavrel.quit_and_expect_orderly_end("q");
    delete_consumer_queue(kavrel.log());
  }
}

TEST(StuckPeersEndToEnd, QuitAndSignalsEndTheProgramWhileADeliveryIsHalfRead) {
  for (const std::string how : {"q", "SIGTERM"}) {
    SCOPED_TRACE(how);
    TcpForwarder broker("127.0.0.1", test_amqp_port());
    Kavrel kavrel(rabbitmq_config(broker.port()));
    ASSERT_TRUE(kavrel.log_shows("Connected to RabbitMQ, consuming from ")) << kavrel.log();
    broker.freeze_after(Direction::ToClient, "HALF-MARK");
    // Half of the message reaches the program, the rest never does.
    const std::string body = std::string(8000, 'a') + "HALF-MARK" + std::string(8000, 'b');
    const auto published = run_process({"/usr/bin/amqp-publish", "--url=" + test_amqp_url(), "--exchange=" + exchange,
                                        "--body=" + body});
    ASSERT_EQ(published.exit_status, 0) << published.err;
    ASSERT_TRUE(wait_until([&] { return broker.frozen(); }, 10s));
    kavrel.session.settle(300ms);
    kavrel.quit_and_expect_orderly_end(how);
    delete_consumer_queue(kavrel.log());
  }
}

// The alert service or the broker named by a host name whose lookup never ends.
TEST(StuckPeersEndToEnd, QuitAndSignalsEndTheProgramWhileANameLookupHangs) {
  std::string why_not;
  if (!TestNameServer::available(why_not)) GTEST_SKIP() << why_not;
  const std::string host = TestNameServer::host;
  const std::string websocket = "[agent]\n[connection]\nwebsocket_url = \"ws://" + host + ":8080/alerts\"\n[display]\n";
  const std::string quic = "[agent]\n[connection]\nprotocol = \"quic\"\nquic_url = \"quic://" + host +
                           ":4433\"\napi_key = \"key\"\n[display]\n";
  const std::string rabbitmq = "[agent]\n[rabbitmq]\nurl = \"amqp://guest:guest@" + host + ":5672/%2f\"\n[display]\n";
  struct Case {
    const char* transport;
    const std::string& config;
    std::string how;
  };
  // The RabbitMQ source looks the broker up before raw mode, where Ctrl+C is a signal.
  const Case cases[] = {{"WebSocket", websocket, "q"},   {"WebSocket", websocket, "SIGTERM"},
                        {"WebSocket", websocket, "SIGHUP"}, {"QUIC", quic, "q"},
                        {"QUIC", quic, "SIGTERM"},         {"RabbitMQ", rabbitmq, "\x03"},
                        {"RabbitMQ", rabbitmq, "SIGTERM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.transport) + ", " + (c.how == "\x03" ? "Ctrl+C" : c.how));
    TestNameServer name_server(TestNameServer::Answer::Never);
    Kavrel kavrel(c.config, name_server);
    ASSERT_TRUE(name_server.query_arrived(20s)) << kavrel.session.screen_text();
    kavrel.session.settle(300ms);
    kavrel.quit_and_expect_orderly_end(c.how);
    EXPECT_EQ(kavrel.log().find("ERROR"), std::string::npos) << kavrel.log();
  }
}

// A lookup that fails is one failed attempt like any other: one ERROR line,
// and the next attempt five seconds later.
TEST(StuckPeersEndToEnd, ALookupThatFailsIsLoggedOnceAndTriedAgainFiveSecondsLater) {
  std::string why_not;
  if (!TestNameServer::available(why_not)) GTEST_SKIP() << why_not;
  const std::string host = TestNameServer::host;
  struct Case {
    const char* transport;
    std::string config;
    std::string error;
    std::string reconnecting;
  };
  const Case cases[] = {
      {"WebSocket", "[agent]\n[connection]\nwebsocket_url = \"ws://" + host + ":8080/alerts\"\n[display]\n",
       "WebSocket error: failed to resolve " + host + ": ", "Reconnecting to WebSocket..."},
      {"QUIC", "[agent]\n[connection]\nprotocol = \"quic\"\nquic_url = \"quic://" + host + ":4433\"\n[display]\n",
       "QUIC alert error: DNS resolution failed for '" + host + "': ", "Reconnecting to QUIC alerts..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transport);
    TestNameServer name_server(TestNameServer::Answer::Refused);
    Kavrel kavrel(c.config, name_server);
    // The errors and the reconnects, in the order they were logged.
    const auto attempts = [&] {
      std::vector<std::string> lines;
      std::istringstream log(kavrel.log());
      for (std::string line; std::getline(log, line);) {
        if (line.find("ERROR") != std::string::npos) lines.push_back(line);
        if (line.find(c.reconnecting) != std::string::npos) lines.push_back(c.reconnecting);
      }
      return lines;
    };
    ASSERT_TRUE(wait_until([&] { return attempts().size() >= 3; }, 15s)) << kavrel.log();
    const auto lines = attempts();
    EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], c.reconnecting);
    EXPECT_NE(lines[2].find(c.error), std::string::npos) << lines[2];
    kavrel.quit_and_expect_orderly_end("q");
  }
}
