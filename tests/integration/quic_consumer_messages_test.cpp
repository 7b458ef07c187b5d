// What the QUIC source does with message streams: framing, decoding, events,
// pongs, and more streams on one connection than the peer's initial credit.
#include <gtest/gtest.h>

#include "quic/alert_server.hpp"
#include "quic_harness.hpp"

namespace {

using kavrel_core::Connected;
using kavrel_core::ConsumerEvent;
using kavrel_core::Disconnected;
using kavrel_core::News;
using kavrel_core::Row;
using kavrel_core::quic::frame_message;
using kavrel_test::LogLine;
using kavrel_test::QuicHarness;
using Level = quorvane_common::log::Level;
using namespace std::chrono_literals;

const std::string alert_json =
    R"({"type":"Alert","data":{"timestamp":"2024-03-01T14:30:00Z","symbol":"ABCD","alert_type":"hod_break",)"
    R"("alert_type_code":"H","alert_type_display":"HOD Break","price":3.5,"move_amount":0.25,"move_percent":7.7,)"
    R"("volume":120000,"volume_display":"120K","volume_ratio":3.2,"tier":"A","tier_display":"A","details":"new high",)"
    R"("recommendation":"TAKE","confidence_score":0.8,"reasoning":["volume"]}})";
const std::string news_json =
    R"({"type":"NewsContext","data":{"symbol":"WXYZ","timestamp":"2024-03-01T14:31:00Z","has_breaking_news":true,)"
    R"("articles":[],"lookback_minutes":30,"keywords":["fda"]}})";
const std::string connected_json = R"({"type":"Status","data":{"connected":true}})";
// This text also serves as the marker in sync(), so every call of sync() adds one Disconnected
// event and one log line that a test must allow for in its counts.
const std::string disconnected_json = R"({"type":"Status","data":{"connected":false}})";

// A connection that has authenticated, with the lines and events of authentication behind it.
class QuicMessages : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with its own harness and
  // connection. The wait for exactly one event makes sure the Connected of authentication has
  // arrived before a test counts anything.
  void SetUp() override {
    harness_.run_consumer(harness_.url(), "key");
    ASSERT_TRUE(harness_.wait_authenticated());
    ASSERT_TRUE(harness_.wait_events([](const auto& events) { return events.size() == 1; }));
    // Taken last, because new_lines() skips this many lines. Taken earlier, it would let lines of
    // the authentication into the tests' exact counts.
    log_before_ = harness_.log().size();
  }

  // Lines logged since authentication.
  std::vector<LogLine> new_lines() const {
    // The local copy gives begin and end from the same vector, which the range constructor needs.
    auto lines = harness_.log();
    return {lines.begin() + static_cast<std::ptrdiff_t>(log_before_), lines.end()};
  }
  // Sends a Status false marker and waits for its event: everything sent before is handled.
  void sync() {
    // Counting first lets sync() run repeatedly in one test: with one Disconnected already there,
    // the wait ends only at the second. A fatal failure in here leaves sync() alone, and the
    // calling test goes on.
    const auto before = harness_.count<Disconnected>();
    harness_.server().send_message(disconnected_json);
    ASSERT_TRUE(harness_.wait_events([&](const auto& events) {
      return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const auto& e) {
               return std::holds_alternative<Disconnected>(e);
             })) > before;
    }));
  }

  QuicHarness harness_;
  std::size_t log_before_ = 0;
};

TEST_F(QuicMessages, ForwardsRowsNewsAndStatus) {
  harness_.server().send_message(alert_json);
  harness_.server().send_message(news_json);
  harness_.server().send_message(connected_json);
  sync();

  const auto events = harness_.events();
  // Five events are the Connected of authentication, the three messages above and the marker of
  // sync().
  ASSERT_EQ(events.size(), 5u);  // Connected from authentication first
  ASSERT_TRUE(std::holds_alternative<Row>(events[1]));
  EXPECT_EQ(std::get<Row>(events[1]).row.symbol, "ABCD");
  EXPECT_EQ(std::get<Row>(events[1]).row.volume, 120000);
  ASSERT_TRUE(std::holds_alternative<News>(events[2]));
  EXPECT_EQ(std::get<News>(events[2]).context.symbol, "WXYZ");
  EXPECT_TRUE(std::holds_alternative<Connected>(events[3]));
  EXPECT_TRUE(std::holds_alternative<Disconnected>(events[4]));

  const auto lines = new_lines();
  // Four messages leave three lines, since the alert logs nothing. The first line therefore
  // belongs to the news, although the alert was sent before it.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, Level::Debug);
  EXPECT_EQ(lines[0].message, "QUIC alert: received NewsContext for WXYZ");
  EXPECT_EQ(lines[1].message, "QUIC alert: status connected=true");
  EXPECT_EQ(lines[2].message, "QUIC alert: status connected=false");
  for (const auto& line : lines) EXPECT_EQ(line.target, "kavrel_core::quic_consumer");
}

TEST_F(QuicMessages, AnswersEveryPingWithExactlyThePongLine) {
  harness_.server().send_message(R"({"type":"Ping"})");
  // The same ping with a null data member and the keys in the other order must be answered alike.
  harness_.server().send_message(R"({"data":null,"type":"Ping"})");
  // One pong line is 17 characters and a newline, so two make 36 bytes. The comparison is >= so
  // that surplus bytes do not make the wait time out; the exact check after sync() reports them.
  ASSERT_TRUE(harness_.server().wait_for(
      [](const auto& records) { return records[0].after_auth.size() >= 36; }, 10s));
  sync();
  EXPECT_EQ(harness_.server().records()[0].after_auth, "{\"action\":\"pong\"}\n{\"action\":\"pong\"}\n");
  // A ping leaves no line in the log: the only new line is the marker's.
  const auto lines = new_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "QUIC alert: status connected=false");
}

// One raw stream and the trace it must leave. An empty level means that no line may be logged, and
// line is then not looked at.
struct StreamCase {
  std::string name;
  std::string bytes;         // one stream, exactly these bytes
  std::optional<Level> level;  // the line it leaves, if any
  std::string line;
  bool connected_event = false;
};

// Encodes the length as four bytes, highest first; each cast keeps the low eight bits. 1,000,001
// is 0x000F4241 and gives 00 0F 42 41. The braces build the string from a list of characters, so
// zero bytes are kept and the size is always four.
std::string length_prefix(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A Status message padded with trailing spaces to exactly `size` bytes.
std::string padded_status(std::size_t size) {
  // The JSON itself is 43 bytes, so a size of 1,000,000 adds 999,957 spaces, which JSON permits
  // after a value. A size below 43 would cut the text instead.
  std::string json = connected_json;
  json.resize(size, ' ');
  return json;
}

// The first two cases sit on both sides of the limit: 1,000,000 bytes are decoded, 1,000,001 are
// refused with a warning. Streams that end early leave neither line nor event. In the UTF-8 case
// the text {"type":" fills indexes 0 to 8, so the bad byte c3 stands at 9; it needs a continuation
// byte, which 28 is not, hence a sequence of 1 byte.
std::vector<StreamCase> stream_cases() {
  return {
      {"payload of exactly 1,000,000 bytes", frame_message(padded_status(1'000'000)), Level::Debug,
       "QUIC alert: status connected=true", true},
      {"length above the limit, not read", length_prefix(1'000'001) + std::string(5000, 'x'), Level::Warn,
       "QUIC alert: payload too large: 1000001 bytes"},
      {"largest length of all", length_prefix(0xFFFFFFFF), Level::Warn, "QUIC alert: payload too large: 4294967295 bytes"},
      {"two messages on one stream: only the first", frame_message(connected_json) + frame_message(news_json),
       Level::Debug, "QUIC alert: status connected=true", true},
      {"stream ends inside the length", length_prefix(10).substr(0, 2), std::nullopt, ""},
      {"stream ends inside the payload", length_prefix(100) + "{\"type\"", std::nullopt, ""},
      {"empty stream", "", std::nullopt, ""},
      {"not UTF-8", frame_message("{\"type\":\"\xc3\x28\"}"), Level::Debug,
       "QUIC alert: invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 9"},
  };
}

TEST_F(QuicMessages, FramesEachStreamByItsLength) {
  // The cases share one connection, so each one also shows that the stream before it did no
  // lasting harm. Both counts are taken anew per case because log and events keep growing.
  for (const auto& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    const auto lines_before = harness_.log().size();
    const auto connected_before = harness_.count<Connected>();
    harness_.server().send_stream(c.bytes);
    sync();  // the connection goes on with the next stream
    auto lines = harness_.log();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
    // This relies on the marker being handled after the case's stream and on its line being in the
    // log once sync() returns. What remains is the work of the case alone.
    lines.pop_back();  // the marker's own line
    if (c.level) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, *c.level);
      EXPECT_EQ(lines[0].message, c.line);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // Compared as a difference, since the Connected events of authentication and of earlier cases
    // are still in the list.
    EXPECT_EQ(harness_.count<Connected>() - connected_before, c.connected_event ? 1u : 0u);
    // The total may stay at zero for the whole loop: the only news sent is the second message on a
    // shared stream, which must be ignored.
    EXPECT_EQ(harness_.count<News>(), 0u);
  }
}

TEST_F(QuicMessages, LogsWhatDoesNotDecodeWithTheWholeText) {
  // The samples include a type in the wrong letter case, a Status without its connected field and
  // an array that is cut off.
  const std::string texts[] = {"", "{\"type\":\"ping\"}", "{\"type\":\"Status\",\"data\":{}}", "[1,2"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto lines_before = harness_.log().size();
    harness_.server().send_message(text);
    sync();
    const auto lines = harness_.log();
    // Two new lines: the parse failure, then the marker of sync().
    ASSERT_EQ(lines.size(), lines_before + 2);
    const auto& line = lines[lines_before];
    EXPECT_EQ(line.level, Level::Warn);
    EXPECT_TRUE(line.message.starts_with("QUIC alert: failed to parse message: ")) << line.message;
    EXPECT_TRUE(line.message.ends_with(" - " + text)) << line.message;
    // The right side is the length of the message with no reason between the colon and the dash.
    // For [1,2 that is 40 + 4 = 44, so a longer line proves that a reason was given.
    EXPECT_GT(line.message.size(), std::string("QUIC alert: failed to parse message:  - ").size() + text.size());
  }
}

TEST_F(QuicMessages, CarriesFarMoreMessagesThanTheInitialStreamCredit) {
  constexpr std::size_t messages = 1000;
  // Even numbers send an alert and odd ones a status, 500 of each. Nothing waits between sends, so
  // the streams pile up faster than one at a time.
  for (std::size_t i = 0; i < messages; ++i) harness_.server().send_message(i % 2 ? connected_json : alert_json);
  ASSERT_TRUE(harness_.wait_events([](const auto& events) { return events.size() == 1 + messages; }, 60s))
      << harness_.events().size() - 1 << " of " << messages << " arrived";
  // The totals are 500 rows and 501 Connected events, the extra one from authentication. No sync()
  // is used here, so the server's own count must be exactly 1000.
  EXPECT_EQ(harness_.count<Row>(), messages / 2);
  EXPECT_EQ(harness_.count<Connected>(), 1 + messages / 2);
  EXPECT_EQ(harness_.server().records()[0].sent, messages);
}

}  // namespace
