#include "main/config.hpp"
#include "main/version.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "display/alert_display.hpp"
#include "display/min_tier.hpp"
#include "platform/system_error.hpp"
#include "system_text.hpp"
#include "temp_dir.hpp"

using namespace kavrel_tui;

namespace {

Config load_ok(std::string_view toml) {
  kavrel_test::TempDir dir;
  auto config = Config::load(dir.write("kavrel.toml", toml));
  if (!config) ADD_FAILURE() << config.error().message << ": " << config.error().causes.at(0);
  return config ? *config : Config{};
}

}  // namespace

TEST(ConfigLoad, SmallestFileTakesEveryDefault) {
  const Config config = load_ok("[agent]\n[display]\n");
  EXPECT_EQ(config.agent.id, "kavrel-1");
  EXPECT_EQ(config.agent.log_level, "info");
  EXPECT_FALSE(config.connection.websocket_url || config.connection.quic_url || config.connection.protocol ||
               config.connection.api_key);
  // A missing rabbitmq section leaves its keys empty.
  EXPECT_EQ(config.rabbitmq.url, "");
  EXPECT_EQ(config.rabbitmq.alerts_exchange, "");
  EXPECT_EQ(config.rabbitmq.prefetch_count, 0);
  EXPECT_EQ(config.display.max_alerts, 1000u);
  EXPECT_EQ(config.display.min_tier, "C");
  EXPECT_TRUE(config.display.audio_alerts);
  EXPECT_EQ(config.display.update_interval_ms, 500u);
  EXPECT_EQ(config.display.display_lines, 3u);
  EXPECT_EQ(config.display.display_mode, DisplayMode::Standard);
  EXPECT_FALSE(config.display.always_on_top);
  EXPECT_FALSE(config.display.show_connection);
  EXPECT_FALSE(config.display.fit_terminal);
  EXPECT_EQ(config.display.theme, ThemeName::Default);
  EXPECT_FALSE(config.display.ascii);
  EXPECT_EQ(config.display.redraw, Redraw::Full);
  EXPECT_FALSE(config.display.synchronized_output);
  EXPECT_FALSE(config.record.path);
}

TEST(ConfigLoad, PresentRabbitmqSectionDefaultsItsMissingKeys) {
  const Config config = load_ok("[agent]\n[display]\n[rabbitmq]\nurl = \"amqp://h\"\n");
  EXPECT_EQ(config.rabbitmq.url, "amqp://h");
  EXPECT_EQ(config.rabbitmq.alerts_exchange, "quorvane.alerts.evaluated");
  EXPECT_EQ(config.rabbitmq.prefetch_count, 10);
}

TEST(ConfigLoad, BrokerAddressesComeFromUrlThenUrls) {
  using quorvane_common::rabbitmq::QueueType;
  struct Case {
    const char* rabbitmq;
    std::vector<std::string> addresses;
    QueueType type;
  };
  const Case cases[] = {
      // Without the new keys: the one url, as always, even an empty one.
      {"", {""}, QueueType::Classic},
      {"url = \"amqp://a\"\n", {"amqp://a"}, QueueType::Classic},
      {"url = \"amqp://a\"\nurls = [\"amqp://b\", \"amqp://c\"]\nqueue_type = \"quorum\"\n",
       {"amqp://a", "amqp://b", "amqp://c"}, QueueType::Quorum},
      {"urls = [\"amqp://b\", \"amqp://c\"]\nqueue_type = \"classic\"\n", {"amqp://b", "amqp://c"},
       QueueType::Classic},
      // The same node twice is tried once.
      {"url = \"amqp://a\"\nurls = [\"amqp://a\", \"amqp://b\"]\n", {"amqp://a", "amqp://b"}, QueueType::Classic},
  };
  for (const auto& c : cases) {
    const Config config = load_ok(std::string("[agent]\n[display]\n[rabbitmq]\n") + c.rabbitmq);
    EXPECT_EQ(config.rabbitmq.addresses(), c.addresses) << c.rabbitmq;
    EXPECT_EQ(config.rabbitmq.queue_type, c.type) << c.rabbitmq;
  }
}

TEST(ConfigLoad, EveryKeyReadAndUnknownOnesIgnored) {
  const Config config = load_ok(R"(
[display]
always_on_top = true
show_connection = true
fit_terminal = true
theme = "colourblind"
ascii = true
display_mode = "compact"
redraw = "changes"
synchronized_output = true
display_lines = 15
update_interval_ms = 250
audio_alerts = false
min_tier = "b"
max_alerts = 0
colour = "red"

[agent]
log_level = "debug"
id = "desk-7"

[connection]
api_key = "k"
protocol = "quic"
quic_url = "quic://q:4433"
websocket_url = "ws://w/api"

[rabbitmq]
prefetch_count = 65535
alerts_exchange = "x"
url = "amqp://u:p@h"

[extra]
anything = 1

[record]
path = "alerts-%Y-%m-%d.jsonl"
)");
  EXPECT_EQ(config.agent.id, "desk-7");
  EXPECT_EQ(config.agent.log_level, "debug");
  EXPECT_EQ(config.connection.api_key, "k");
  EXPECT_EQ(config.connection.protocol, "quic");
  EXPECT_EQ(config.connection.quic_url, "quic://q:4433");
  EXPECT_EQ(config.connection.websocket_url, "ws://w/api");
  EXPECT_EQ(config.rabbitmq.prefetch_count, 65535);
  EXPECT_EQ(config.rabbitmq.alerts_exchange, "x");
  EXPECT_EQ(config.display.max_alerts, 0u);
  EXPECT_EQ(config.display.min_tier, "b");
  EXPECT_FALSE(config.display.audio_alerts);
  EXPECT_EQ(config.display.update_interval_ms, 250u);
  EXPECT_EQ(config.display.display_lines, 15u);
  EXPECT_EQ(config.display.display_mode, DisplayMode::Compact);
  EXPECT_TRUE(config.display.always_on_top);
  EXPECT_TRUE(config.display.show_connection);
  EXPECT_TRUE(config.display.fit_terminal);
  EXPECT_EQ(config.display.theme, ThemeName::Colourblind);
  EXPECT_TRUE(config.display.ascii);
  EXPECT_EQ(config.display.redraw, Redraw::Changes);
  EXPECT_TRUE(config.display.synchronized_output);
  EXPECT_EQ(config.record.path, "alerts-%Y-%m-%d.jsonl");
}

TEST(ConfigLoad, DecodeFailuresNameTheProblemAndItsPlace) {
  struct Case {
    const char* toml;
    const char* cause;
  };
  const Case cases[] = {
      {"[display]\n", "missing field `agent`"},
      {"[agent]\n", "missing field `display`"},
      {"[agent]\n[display]\ndisplay_mode = \"Standard\"\n",
       "TOML parse error at line 3, column 16\nunknown variant `Standard`, expected `compact` or `standard`"},
      {"[agent]\n[display]\nredraw = \"diff\"\n",
       "TOML parse error at line 3, column 10\nunknown variant `diff`, expected `full` or `changes`"},
      {"[agent]\n[display]\n[rabbitmq]\nprefetch_count = 65536\n",
       "TOML parse error at line 4, column 18\ninvalid value: integer `65536`, expected u16"},
      {"[agent]\n[display]\nmax_alerts = -1\n",
       "TOML parse error at line 3, column 14\ninvalid value: integer `-1`, expected usize"},
      {"[agent]\n[display]\naudio_alerts = \"yes\"\n",
       "TOML parse error at line 3, column 16\ninvalid type: string, expected a boolean"},
      {"[agent]\n[display]\nupdate_interval_ms = 1.5\n",
       "TOML parse error at line 3, column 22\ninvalid type: float, expected u64"},
      {"agent = 1\n[display]\n", "TOML parse error at line 1, column 9\ninvalid type: integer, expected struct AgentConfig"},
      {"[agent]\n[display]\ntheme = \"dark\"\n",
       "TOML parse error at line 3, column 9\nunknown variant `dark`, expected one of `default`, `colourblind`, `light`, "
       "`mono`, `auto`"},
      {"[agent]\n[display]\ntheme = 1\n", "TOML parse error at line 3, column 9\ninvalid type: integer, expected a string"},
      {"[agent]\n[display]\nascii = \"yes\"\n",
       "TOML parse error at line 3, column 9\ninvalid type: string, expected a boolean"},
      {"[agent]\n[display]\nfit_terminal = 1\n",
       "TOML parse error at line 3, column 16\ninvalid type: integer, expected a boolean"},
      {"[agent]\n[display]\nrecord = 1\n[record]\npath = true\n",
       "TOML parse error at line 5, column 8\ninvalid type: boolean, expected a string"},
      {"record = \"x\"\n[agent]\n[display]\n",
       "TOML parse error at line 1, column 10\ninvalid type: string, expected struct RecordConfig"},
      {"[agent]\n[display]\n[rabbitmq]\nurls = \"amqp://a,amqp://b\"\n",
       "TOML parse error at line 4, column 8\ninvalid type: string, expected a list"},
      {"[agent]\n[display]\n[rabbitmq]\nurls = [\"amqp://a\", 2]\n",
       "TOML parse error at line 4, column 21\ninvalid type: integer, expected a string"},
      {"[agent]\n[display]\n[rabbitmq]\nqueue_type = \"Quorum\"\n",
       "TOML parse error at line 4, column 14\nunknown variant `Quorum`, expected `classic` or `quorum`"},
  };
  for (const Case& c : cases) {
    kavrel_test::TempDir dir;
    const auto path = dir.write("kavrel.toml", c.toml);
    const auto config = Config::load(path);
    ASSERT_FALSE(config) << c.toml;
    EXPECT_EQ(config.error().message, "Failed to parse config: " + path.string());
    ASSERT_EQ(config.error().causes.size(), 1u);
    EXPECT_EQ(config.error().causes[0], c.cause) << c.toml;
  }
}

TEST(ConfigLoad, SyntaxErrorsCarryTheReadersMessageAndPosition) {
  const char* files[] = {"[agent\n[display]\n", "[agent]\n[display]\nmax_alerts = 1\nmax_alerts = 2\n"};
  for (const char* toml : files) {
    kavrel_test::TempDir dir;
    const auto config = Config::load(dir.write("kavrel.toml", toml));
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message.rfind("Failed to parse config: ", 0), 0u);
    EXPECT_EQ(config.error().causes.at(0).rfind("TOML parse error at line ", 0), 0u) << config.error().causes[0];
  }
}

TEST(ConfigLoad, UnreadableFilesFailWithTheSystemsError) {
  kavrel_test::TempDir dir;
  const auto missing = dir.path() / "missing.toml";
  const auto config = Config::load(missing);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "Failed to read config: " + missing.string());
  // Code 2 on both systems: ENOENT, ERROR_FILE_NOT_FOUND; each in its own words.
  EXPECT_EQ(config.error().causes.at(0), quorvane_common::system_error_text(2));
  EXPECT_TRUE(config.error().causes.at(0).ends_with(" (os error 2)")) << config.error().causes.at(0);

  // A directory: the system's own answer to reading one (EISDIR; on Windows,
  // ERROR_ACCESS_DENIED), never another system's number.
  const auto directory = Config::load(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "Failed to read config: " + dir.path().string());
  EXPECT_EQ(directory.error().causes.at(0), quorvane_common::system_error_text(kavrel_test::directory_read_error));

  const auto not_utf8 = Config::load(dir.write("bad.toml", "[agent]\nid = \"\xff\"\n[display]\n"));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().message.rfind("Failed to read config: ", 0), 0u);
  EXPECT_EQ(not_utf8.error().causes.at(0), "stream did not contain valid UTF-8");
}

// Display settings at the edges of their types: each is honoured, or
// refused with a message in the usual chain; none reaches a library's exception
// or an allocation of its size.
TEST(ConfigLoad, HugeDisplaySettingsAreHonouredOrRefusedClearly) {
  struct Case {
    const char* setting;
    const char* cause;  // empty when the value is honoured
  };
  const Case cases[] = {
      {"display_lines = 1000", ""},
      {"display_lines = 1001", "TOML parse error at line 3, column 17\ninvalid value: integer `1001`, expected at most 1000"},
      {"display_lines = 9223372036854775807",
       "TOML parse error at line 3, column 17\ninvalid value: integer `9223372036854775807`, expected at most 1000"},
      {"max_alerts = 9223372036854775807", ""},
      {"update_interval_ms = 9223372036854775807", ""},
  };
  for (const Case& c : cases) {
    kavrel_test::TempDir dir;
    const auto path = dir.write("kavrel.toml", std::string("[agent]\n[display]\n") + c.setting + "\n");
    const auto config = Config::load(path);
    if (*c.cause) {
      ASSERT_FALSE(config) << c.setting;
      EXPECT_EQ(config.error().message, "Failed to parse config: " + path.string());
      ASSERT_EQ(config.error().causes.size(), 1u);
      EXPECT_EQ(config.error().causes[0], c.cause);
      continue;
    }
    ASSERT_TRUE(config) << c.setting << ": " << config.error().causes.at(0);
    // The display is built from it as start-up builds it, and draws.
    std::ostringstream out;
    AlertDisplay display(config->display, parse_min_tier(config->display.min_tier), version_text, out);
    display.print_header();
    quorvane_common::alerts::AlertRow row;
    row.symbol = "AAPL";
    display.add_alert(row);
    EXPECT_EQ(display.alerts().size(), 1u) << c.setting;
    EXPECT_EQ(display.block_height(), config->display.display_lines * 2 + 4) << c.setting;
    const std::string written = out.str();
    EXPECT_EQ(static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')),
              13 + 2 * display.block_height())
        << c.setting << ": the header's lines, the reserved block, one frame";
  }
}

TEST(ConfigLoad, FilterNotifyAndInteractiveKeysAreRead) {
  const Config config = load_ok(R"([agent]
[display]
interactive = true
[filter]
min_price = 1
max_price = 20.5
max_float = 20_000_000
min_volume_ratio = 2
types = ["hod_break", "squeeze"]
recommendations = ["TAKE"]
mute_symbols = ["MULN"]
watchlist = ["AAPL", "tsla"]
watchlist_only = true
[notify]
command = ["notify-send", "kavrel"]
tiers = ["A", "B"]
max_running = 2
timeout_ms = 1000
max_per_minute = 10
[handoff]
command = ["xdg-open", "https://charts.example/?s={symbol}"]
timeout_ms = 2000
max_running = 2
)");
  using quorvane_common::alerts::AlertType;
  using quorvane_common::alerts::QualityTier;
  using quorvane_common::alerts::TradeRecommendation;
  EXPECT_TRUE(config.display.interactive);
  FilterConfig filter;
  filter.min_price = 1;
  filter.max_price = 20.5;
  filter.max_float = 20e6;
  filter.min_volume_ratio = 2;
  filter.types = {{AlertType::HodBreak, AlertType::Squeeze}};
  filter.recommendations = {{TradeRecommendation::Take}};
  filter.mute_symbols = {"MULN"};
  filter.watchlist = {"AAPL", "tsla"};
  filter.watchlist_only = true;
  EXPECT_EQ(config.filter, filter);
  EXPECT_EQ(config.notify, (NotifyConfig{{"notify-send", "kavrel"}, {QualityTier::A, QualityTier::B}, 2, 1000, 10}));
  EXPECT_EQ(config.handoff, (HandoffConfig{{"xdg-open", "https://charts.example/?s={symbol}"}, 2000, 2}));

  // Absent, they change nothing.
  const Config plain = load_ok("[agent]\n[display]\n");
  EXPECT_FALSE(plain.display.interactive);
  EXPECT_EQ(plain.filter, FilterConfig{});
  EXPECT_FALSE(AlertFilter(plain.filter).hides_any());
  EXPECT_EQ(plain.notify, NotifyConfig{});
  EXPECT_TRUE(plain.notify.command.empty());
  EXPECT_EQ(load_ok("[agent]\n[display]\n[notify]\ncommand = [\"x\"]\n").notify,
            (NotifyConfig{{"x"}, {QualityTier::A}, 4, 5000, 30}));
  EXPECT_EQ(plain.handoff, HandoffConfig{});
  EXPECT_EQ(load_ok("[agent]\n[display]\n[handoff]\ncommand = [\"x\"]\n").handoff, (HandoffConfig{{"x"}, 10000, 4}));
}

TEST(ConfigLoad, FilterAndNotifyMistakesNameTheKey) {
  struct Case {
    const char* table;  // after "[agent]\n[display]\n": its first line is line 3
    const char* cause;
  };
  const Case cases[] = {
      {"[filter]\nmin_price = -1\n", "line 4, column 13\ninvalid value: -1 for `min_price`, expected a number of at least 0"},
      {"[filter]\nmax_float = \"20M\"\n", "line 4, column 13\ninvalid type: string, expected a number"},
      {"[filter]\nmin_volume_ratio = nan\n",
       "line 4, column 20\ninvalid value: nan for `min_volume_ratio`, expected a number of at least 0"},
      {"[filter]\nmin_price = 20\nmax_price = 1\n",
       "line 4, column 13\ninvalid value: `min_price` 20 is above `max_price` 1"},
      {"[filter]\ntypes = [\"hod_break\", \"hod\"]\n",
       "line 4, column 23\nunknown variant `hod` in `types`, expected one of `hod_break`, `lod_break`, "
       "`volume_acceleration`, `top_reversal`, `bottom_reversal`, `squeeze`, `micro_squeeze`"},
      {"[filter]\nrecommendations = [\"BUY\"]\n",
       "line 4, column 20\nunknown variant `BUY` in `recommendations`, expected one of `TAKE`, `CAUTION`, `PASS`"},
      {"[filter]\ntypes = []\n", "line 4, column 9\ninvalid value: `types` is empty; leave it out to show every type"},
      {"[filter]\nmute_symbols = [\"A\", 1]\n", "line 4, column 22\ninvalid type: integer, expected a string"},
      {"[filter]\nwatchlist = \"AAPL\"\n", "line 4, column 13\ninvalid type: string, expected a list"},
      {"[filter]\nwatchlist_only = 1\n", "line 4, column 18\ninvalid type: integer, expected a boolean"},
      {"interactive = \"yes\"\n", "line 3, column 15\ninvalid type: string, expected a boolean"},
      {"[notify]\ntiers = [\"A\"]\n", "line 3, column 1\nmissing field `command`"},
      {"[notify]\ncommand = []\n",
       "line 4, column 11\ninvalid value: `command` names no program, expected [\"program\", \"argument\", ...]"},
      {"[notify]\ncommand = [\"x\"]\ntiers = [\"D\"]\n",
       "line 5, column 10\nunknown variant `D` in `tiers`, expected one of `A`, `B`, `C`"},
      {"[notify]\ncommand = [\"x\"]\nmax_running = 0\n",
       "line 5, column 15\ninvalid value: 0 for `max_running`, expected at least 1"},
      {"[notify]\ncommand = [\"x\"]\ntimeout_ms = -5\n",
       "line 5, column 14\ninvalid value: integer `-5`, expected a whole number of at least 1 for `timeout_ms`"},
      {"[notify]\ncommand = [\"x\"]\ntimeout_ms = 86400001\n",
       "line 5, column 14\ninvalid value: 86400001 for `timeout_ms`, expected at most 86400000 (a day)"},
      {"[handoff]\ntimeout_ms = 5\n", "line 3, column 1\nmissing field `command`"},
      {"[handoff]\ncommand = [\"\"]\n",
       "line 4, column 11\ninvalid value: `command` names no program, expected [\"program\", \"argument\", ...]"},
      {"[handoff]\ncommand = [\"x\"]\ntimeout_ms = 86400001\n",
       "line 5, column 14\ninvalid value: 86400001 for `timeout_ms`, expected at most 86400000 (a day)"},
      {"[notify]\ncommand = [\"x\"]\nmax_per_minute = 1.5\n",
       "line 5, column 18\ninvalid type: float, expected a whole number of at least 1 for `max_per_minute`"},
  };
  for (const Case& c : cases) {
    kavrel_test::TempDir dir;
    const std::string file = std::string("[agent]\n[display]\n") + c.table;
    const auto path = dir.write("kavrel.toml", file);
    const auto config = Config::load(path);
    ASSERT_FALSE(config) << file;
    EXPECT_EQ(config.error().message, "Failed to parse config: " + path.string());
    ASSERT_EQ(config.error().causes.size(), 1u);
    EXPECT_EQ(config.error().causes[0], std::string("TOML parse error at ") + c.cause) << file;
  }
  kavrel_test::TempDir dir;
  const auto config = Config::load(dir.write("kavrel.toml", "filter = 1\n[agent]\n[display]\n"));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().causes.at(0),
            "TOML parse error at line 1, column 10\ninvalid type: integer, expected struct FilterConfig");
}

TEST(ConfigLoad, AReloadReadsTheFilterAloneAndSaysWhatIsWrongOnOneLine) {
  kavrel_test::TempDir dir;
  const auto path = dir.write("kavrel.toml", "[agent]\n[display]\n[filter]\nmute_symbols = [\"MULN\"]\n[notify]\n");
  const auto filter = reload_filter(path);
  ASSERT_TRUE(filter) << filter.error();
  EXPECT_EQ(filter->mute_symbols, std::vector<std::string>{"MULN"});
  // Other tables are not read again: their mistakes do not stop a reload.
  dir.write("kavrel.toml", "[agent]\n[display]\nmax_alerts = -1\n");
  EXPECT_TRUE(reload_filter(path));
  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"[agent]\n[display]\n[filter]\ntypes = [\"hod\"]\n",
       "line 4, column 10: unknown variant `hod` in `types`, expected one of `hod_break`, `lod_break`, "
       "`volume_acceleration`, `top_reversal`, `bottom_reversal`, `squeeze`, `micro_squeeze`"},
      {"[agent]\n[filter\n", "line 2, column 8: "},
  };
  for (const auto& c : cases) {
    dir.write("kavrel.toml", c.file);
    const auto broken = reload_filter(path);
    ASSERT_FALSE(broken) << c.file;
    EXPECT_TRUE(broken.error().starts_with(c.error)) << broken.error();
    EXPECT_EQ(broken.error().find('\n'), std::string::npos);
  }
  const auto missing = reload_filter(dir.path() / "gone.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), quorvane_common::system_error_text(2));
  const auto directory = reload_filter(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), quorvane_common::system_error_text(kavrel_test::directory_read_error));
}
