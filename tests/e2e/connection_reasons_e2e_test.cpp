// The real program on a pseudo-terminal, with show_connection: the footer says
// why the source is disconnected, and with connection.stale_after_s a feed that
// hangs with its connections open (a stopped process) is given up and reached again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "feed_process.hpp"
#include "plain_text.hpp"
#include "program_log.hpp"
#include "pty_session.hpp"
#include "sample_feed.hpp"
#include "temp_dir.hpp"
#include "test_certificates.hpp"

namespace {

using namespace kavrel_test;
using namespace std::chrono_literals;

const std::string sample_file = sample_feed_file();
const std::string display = "[display]\nshow_connection = true\nupdate_interval_ms = 100\n";

// A loopback port of the given kind that nothing listens on.
std::uint16_t closed_port(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string ws_config(const std::string& url, const std::string& extra = "") {
  return "[agent]\n[connection]\nwebsocket_url = \"" + url + "\"\n" + extra + display;
}

std::string quic_config(const std::string& address, const std::string& extra = "") {
  return "[agent]\n[connection]\nprotocol = \"quic\"\nquic_url = \"quic://" + address + "\"\n" + extra + display;
}

// The footer's line, from its left corner.
std::string footer(PtySession& session) {
  for (const auto& row : session.screen_rows()) {
    if (row.starts_with("└")) return row;
  }
  return "";
}

TEST(ConnectionReasonsEndToEnd, TheFooterSaysWhyTheSourceIsDisconnected) {
  TempDir dir;
  const auto certificates = make_test_certificates(dir.path() / "certificates", "kavrel reasons authority");
  FeedProcess guarded({"--api-key", "right-key-7Qd"});
  FeedProcess secure({"--tls-cert", certificates.certificate_file.string(), "--tls-key", certificates.key_file.string()});
  struct Case {
    std::string name;
    std::string config;
    std::string words;  // in the footer
    std::string error;  // the log line, as it always was
  } cases[] = {
      {"a refused key", ws_config(guarded.url(), "api_key = \"wrong-key\"\n"), " · HTTP 401",
       "WebSocket error: WebSocket handshake failed: "},
      {"nobody listening", ws_config("ws://127.0.0.1:" + std::to_string(closed_port(SOCK_STREAM)) + "/api/ws/alerts"),
       " · connection refused", "WebSocket error: failed to connect to 127.0.0.1:"},
      {"an untrusted certificate", ws_config(secure.url(true)), " · certificate not trusted",
       "WebSocket error: TLS handshake failed: certificate verify failed"},
      {"nobody listening over QUIC", quic_config("127.0.0.1:" + std::to_string(closed_port(SOCK_DGRAM))),
       " · connection refused", "QUIC alert error: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto log_start = program_log_size();
    // The test's authority is not among the machine's roots.
    PtySession kavrel({KAVREL_BINARY, "--config", dir.write("kavrel.toml", c.config).string()});
    ASSERT_TRUE(kavrel.wait_for_text(c.words, 10s)) << kavrel.screen_text();
    const std::string line = footer(kavrel);
    EXPECT_NE(line.find("disconnected 0:0"), std::string::npos) << line;
    // The line keeps its width.
    EXPECT_TRUE(line.ends_with("┘")) << line;
    kavrel.type("q");
    EXPECT_EQ(kavrel.wait_exit(5s), 0);
    const auto log = program_log_since(log_start);
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
  }
}

TEST(ConnectionReasonsEndToEnd, WithoutShowConnectionTheFooterIsAsEver) {
  TempDir dir;
  const auto config = dir.write(
      "kavrel.toml", "[agent]\n[connection]\nwebsocket_url = \"ws://127.0.0.1:" +
                         std::to_string(closed_port(SOCK_STREAM)) + "/api/ws/alerts\"\n[display]\nupdate_interval_ms = 100\n");
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  ASSERT_TRUE(kavrel.wait_for_text(" alerts (standard) - v", 10s)) << kavrel.screen_text();
  kavrel.settle(1s);
  EXPECT_EQ(kavrel.screen_text().find("refused"), std::string::npos) << kavrel.screen_text();
  EXPECT_EQ(kavrel.screen_text().find("disconnected"), std::string::npos) << kavrel.screen_text();
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

// A stopped process keeps its connections open and its kernel answers for it:
// only the silence tells, and with stale_after_s = 2 the source gives up after
// 2 s and a probe's 10 s, then reaches the feed again once it runs.
TEST(ConnectionReasonsEndToEnd, AHungFeedIsGivenUpAndReachedAgainOverBothTransports) {
  TempDir dir;
  const auto certificates = make_test_certificates(dir.path() / "certificates", "kavrel hung authority");
  struct Case {
    std::string name;
    bool quic;
    std::string error;
  } cases[] = {
      {"WebSocket", false, "WebSocket error: No data from the alert service for 12 s"},
      {"QUIC", true, "QUIC alert error: No data from the alert service for 12 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--replay", sample_file, "--rate", "0", "--count", "2"};
    if (c.quic) {
      options.insert(options.end(), {"--quic", "--tls-cert", certificates.certificate_file.string(), "--tls-key",
                                     certificates.key_file.string()});
    }
    FeedProcess feed(options);
    const std::string stale = "stale_after_s = 2\n";
    const auto config = dir.write("kavrel.toml", c.quic ? quic_config(feed.address(), stale) : ws_config(feed.url(), stale));
    const auto log_start = program_log_size();
    PtySession kavrel({KAVREL_BINARY, "--config", config.string()},
                      {.set_env = {{"SSL_CERT_FILE", certificates.ca_file.string()}}});
    ASSERT_TRUE(kavrel.wait_for_text("2 alerts", 10s)) << kavrel.screen_text();
    // A quiet feed that answers the probes stays live, past the time it would take to give up.
    kavrel.settle(14s);
    EXPECT_NE(footer(kavrel).find(" live - "), std::string::npos) << footer(kavrel);
    // The log is shared with every other kavrel on the machine: only this line is surely ours.
    const std::string silence = "No data from the alert service";
    EXPECT_EQ(program_log_since(log_start).find(silence), std::string::npos) << program_log_since(log_start);

    ASSERT_EQ(kill(feed.pid(), SIGSTOP), 0);
    EXPECT_TRUE(kavrel.wait_for_text(" · no data for 12 s", 20s)) << kavrel.screen_text();
    const auto log = program_log_since(log_start);
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    // One line for the loss, however long the feed stays stopped.
    kavrel.settle(3s);
    EXPECT_EQ(count_of(program_log_since(log_start), silence), 1u) << log;

    ASSERT_EQ(kill(feed.pid(), SIGCONT), 0);
    EXPECT_TRUE(kavrel.wait_for_text(" live - ", 15s)) << kavrel.screen_text();
    kavrel.type("q");
    EXPECT_EQ(kavrel.wait_exit(5s), 0);
  }
}

}  // namespace
