// The QUIC source's authentication on the control stream, against the
// in-process alert service on loopback.
#include <gtest/gtest.h>

#include "quic_harness.hpp"

namespace {

using kavrel_core::Connected;
using kavrel_core::Disconnected;
using kavrel_test::QuicHarness;
using Level = quorvane_common::log::Level;
using namespace std::chrono_literals;

// A condition for wait_events(): false while there are no events, and true once Connected is among
// them, whatever came before it.
bool has_connected(const std::vector<kavrel_core::ConsumerEvent>& events) {
  return std::any_of(events.begin(), events.end(), [](const auto& e) { return std::holds_alternative<Connected>(e); });
}

TEST(QuicConsumerAuth, ConnectsAuthenticatesAndSendsConnected) {
  QuicHarness harness({.server_key = "secret-key"});
  harness.run_consumer(harness.url(), "secret-key");
  ASSERT_TRUE(harness.wait_events(has_connected));

  const auto port = harness.server().local_endpoint().port();
  const auto lines = harness.log();
  // The exact number matters: a further line on a normal connection, such as a warning, fails the
  // test.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, Level::Info);
  EXPECT_EQ(lines[0].target, "kavrel_core::quic_consumer");
  EXPECT_EQ(lines[0].message, fmt::format("QUIC alerts: connected to 127.0.0.1:{}", port));
  EXPECT_EQ(lines[1].level, Level::Info);
  EXPECT_EQ(lines[1].message, "QUIC alerts: authenticated");
  const auto records = harness.server().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].auth_line, R"({"action":"auth","api_key":"secret-key"})");
  EXPECT_EQ(harness.count<Disconnected>(), 0u);
}

// A key and the exact authentication line it must produce. Without a key the line is still sent,
// with an empty api_key.
struct KeyCase {
  std::optional<std::string> key;
  std::string line;  // what the service must receive
};

TEST(QuicConsumerAuth, WritesTheKeySoItCannotBreakOutOfItsString) {
  // The expected lines are raw strings, so \t and \n in them are a backslash and a letter, while
  // the last key holds a real tab and a real line feed. Unescaped, that line feed would end the
  // line early, and the quotation marks in x","action":"admin would add a second action.
  const KeyCase cases[] = {
      {std::nullopt, R"({"action":"auth","api_key":""})"},
      {"abc-123_XYZ.~", R"({"action":"auth","api_key":"abc-123_XYZ.~"})"},
      {"ключ-é", R"({"action":"auth","api_key":"ключ-é"})"},
      {R"(a"b\c)", R"({"action":"auth","api_key":"a\"b\\c"})"},
      {R"(x","action":"admin)", R"({"action":"auth","api_key":"x\",\"action\":\"admin"})"},
      {"tab\there\nline", R"({"action":"auth","api_key":"tab\there\nline"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The service demands exactly this key: it authenticates only if the key arrived intact.
    QuicHarness harness({.server_key = c.key});
    harness.run_consumer(harness.url(), c.key);
    ASSERT_TRUE(harness.wait_events(has_connected));
    const auto records = harness.server().records();
    ASSERT_EQ(records.size(), 1u);
    // Authentication alone would not prove the exact form, since a parser accepts several
    // spellings of the same string. The raw line is compared too.
    EXPECT_EQ(records[0].auth_line, c.line);
    EXPECT_TRUE(records[0].authenticated);
  }
}

struct ReplyCase {
  std::string name;
  std::optional<std::string> reply;  // none: the service's own answer
  bool finish = false;               // the service finishes the control stream after the reply
  std::string client_key = "right";
  std::string error;                 // empty: the reply authenticates
};

// The limit is 4096 bytes before the line feed. "ok" with its quotation marks takes 4, so 4092
// spaces fill the limit exactly and 4093 exceed it. 5000 bytes without a line feed fail in the
// same way, so the source does not go on reading in the hope of one. The reply that is not UTF-8
// contains "ok" in quotation marks and is still refused, so the encoding has to be checked before
// the content.
std::vector<ReplyCase> reply_cases() {
  return {
      {"service's ok", std::nullopt, false, "right", ""},
      {"ok anywhere in the line", R"(x"ok"y)" "\n", false, "right", ""},
      {"4096 bytes before the line feed", "\"ok\"" + std::string(4092, ' ') + "\n", false, "right", ""},
      {"ok after the line feed is not read", "{\"status\":\"ok\"}\nrest", false, "right", ""},
      {"wrong key", std::nullopt, false, "wrong", R"(QUIC auth failed: {"status":"error","message":"invalid api key"})"},
      {"ok without quotation marks", "ok\n", false, "right", "QUIC auth failed: ok"},
      {"empty line", "\n", false, "right", "QUIC auth failed: "},
      {"4097 bytes before the line feed", "\"ok\"" + std::string(4093, ' ') + "\n", false, "right", "Response too large"},
      {"no line feed at all", std::string(5000, 'x'), false, "right", "Response too large"},
      {"finished before a line feed", R"({"status":"ok"})", true, "right", "read_line failed: stream finished early"},
      {"not UTF-8", "\xff\"ok\"\n", false, "right",
       "Auth reply is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
}

TEST(QuicConsumerAuth, JudgesTheReplyLine) {
  for (const auto& c : reply_cases()) {
    SCOPED_TRACE(c.name);
    QuicHarness harness({.server_key = "right"});
    // Set before the source starts, so that its first connection already meets this reply.
    harness.server().set_behaviour({.auth_reply = c.reply, .finish_after_reply = c.finish});
    harness.run_consumer(harness.url(), c.client_key);
    if (c.error.empty()) {
      ASSERT_TRUE(harness.wait_events(has_connected));
      EXPECT_TRUE(harness.has_line(Level::Info, "QUIC alerts: authenticated"));
      continue;
    }
    ASSERT_TRUE(harness.wait_line(Level::Error, "QUIC alert error: " + c.error));
    // The log line and the event are waited for separately, because seeing one does not mean that
    // the other has arrived.
    ASSERT_TRUE(harness.wait_events([](const auto& events) { return !events.empty(); }));
    EXPECT_EQ(harness.count<Disconnected>(), 1u);
    // Connected stands for an accepted key, not for an open connection, so a refused reply must
    // not produce it.
    EXPECT_EQ(harness.count<Connected>(), 0u);
    EXPECT_FALSE(harness.has_line(Level::Info, "QUIC alerts: authenticated"));
    // The shutdown cuts the reconnect delay short.
    harness.shut_down();
    ASSERT_TRUE(harness.wait_finished(2s));
    EXPECT_FALSE(harness.has_line(Level::Info, "Reconnecting to QUIC alerts..."));
  }
}

}  // namespace
