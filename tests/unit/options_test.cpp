#include "main/options.hpp"
#include "system_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace kavrel_tui;
using namespace kavrel_test;

namespace {

// Clears the option variables for the test and restores the environment after.
class CleanEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"QUORVANE_CONFIG", "RABBITMQ_URL", "WEBSOCKET_URL", "API_KEY", "PROTOCOL", "QUIC_URL"})
      unset_env(name);
  }
};

std::variant<Args, ParseExit> parse(std::vector<const char*> argv) {
  argv.insert(argv.begin(), "kavrel");
  return parse_args(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

using OptionsTest = CleanEnvironment;

TEST_F(OptionsTest, DefaultsWithNothingGiven) {
  const Args args = std::get<Args>(parse({}));
  EXPECT_EQ(args.config, "kavrel.toml");
  EXPECT_EQ(args.protocol, "ws");
  EXPECT_EQ(args.quic_url, "quic://localhost:4433");
  EXPECT_FALSE(args.rabbitmq_url || args.websocket_url || args.api_key || args.tier || args.lines);
  EXPECT_FALSE(args.standard);
}

TEST_F(OptionsTest, EveryOptionByLongAndShortName) {
  const Args args = std::get<Args>(parse({"-c", "a.toml", "--rabbitmq-url", "amqp://h", "--websocket-url", "ws://w",
                                          "--api-key", "k", "--protocol", "QUIC", "--quic-url", "quic://q:1", "-t", "b",
                                          "-n", "15", "--standard"}));
  EXPECT_EQ(args.config, "a.toml");
  EXPECT_EQ(args.rabbitmq_url, "amqp://h");
  EXPECT_EQ(args.websocket_url, "ws://w");
  EXPECT_EQ(args.api_key, "k");
  EXPECT_EQ(args.protocol, "QUIC");  // taken as written
  EXPECT_EQ(args.quic_url, "quic://q:1");
  EXPECT_EQ(args.tier, "b");
  EXPECT_EQ(args.lines, 15u);
  EXPECT_TRUE(args.standard);

  const Args long_names = std::get<Args>(parse({"--config", "b.toml", "--tier", "A", "--lines", "0"}));
  EXPECT_EQ(long_names.config, "b.toml");
  EXPECT_EQ(long_names.tier, "A");
  EXPECT_EQ(long_names.lines, 0u);
}

TEST_F(OptionsTest, EnvironmentFillsWhatTheCommandLineLeaves) {
  set_env("QUORVANE_CONFIG", "env.toml");
  set_env("RABBITMQ_URL", "amqp://env");
  set_env("WEBSOCKET_URL", "ws://env");
  set_env("API_KEY", "envkey");
  set_env("PROTOCOL", "quic");
  set_env("QUIC_URL", "quic://env:2");
  const Args from_env = std::get<Args>(parse({}));
  EXPECT_EQ(from_env.config, "env.toml");
  EXPECT_EQ(from_env.rabbitmq_url, "amqp://env");
  EXPECT_EQ(from_env.websocket_url, "ws://env");
  EXPECT_EQ(from_env.api_key, "envkey");
  EXPECT_EQ(from_env.protocol, "quic");
  EXPECT_EQ(from_env.quic_url, "quic://env:2");

  const Args command_line_wins = std::get<Args>(parse({"-c", "cli.toml", "--protocol", "ws"}));
  EXPECT_EQ(command_line_wins.config, "cli.toml");
  EXPECT_EQ(command_line_wins.protocol, "ws");
}

TEST_F(OptionsTest, HelpAndVersionExitZeroOnStandardOutput) {
  struct Case {
    std::vector<const char*> argv;
    std::vector<std::string> expected_texts;
  };
  const Case cases[] = {
      {{"-V"}, {"kavrel 0.5.27 (3911ec38)\n"}},
      {{"--version"}, {"kavrel 0.5.27 (3911ec38)\n"}},
      {{"-h"}, {"Kavrel - Real-time terminal display of trading alerts", "QUORVANE_CONFIG", "kavrel.toml",
                "quic://localhost:4433", "Number of alert lines to display"}},
      {{"--help"}, {"Displays HOD breaks, LOD breaks, volume acceleration, and reversal alerts",
                    "RabbitMQ URL (overrides config file)", "WebSocket URL (overrides RabbitMQ connection) e.g., "
                    "wss://localhost/api/ws/alerts"}},
  };
  for (const Case& c : cases) {
    const ParseExit exit = std::get<ParseExit>(parse(c.argv));
    EXPECT_EQ(exit.status, 0) << c.argv[0];
    EXPECT_FALSE(exit.to_stderr) << c.argv[0];
    for (const std::string& text : c.expected_texts)
      EXPECT_NE(exit.text.find(text), std::string::npos) << c.argv[0] << " lacks " << text << "\n" << exit.text;
  }
  // The short help keeps the long description for --help.
  EXPECT_EQ(std::get<ParseExit>(parse({"-h"})).text.find("Displays HOD breaks"), std::string::npos);
}

TEST_F(OptionsTest, UsageErrorsExitTwoWithAUsageLine) {
  const std::vector<std::vector<const char*>> cases = {
      {"--bogus"}, {"-x"}, {"--config"}, {"-n", "-3"}, {"-n", "abc"}, {"--lines", "+5"},
      {"--lines", "0x10"}, {"--lines", "99999999999999999999999"}, {"extra"},
      // Flags take no value, attached or not (CLI11 took "--standard=false" as a value).
      {"--standard=true"}, {"--standard=false"}, {"--standard="}, {"-n", "3", "--standard=1"},
      {"--help=x"}, {"--version=1"}, {"-h=1"}, {"-V=1"},
      // More lines than any terminal shows.
      {"-n", "1001"}, {"--lines", "9223372036854775807"}, {"--lines=18446744073709551615"},
  };
  for (const auto& argv : cases) {
    const auto result = parse(argv);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << argv[0];
    const ParseExit& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 2) << argv[0];
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(exit.text.rfind("error: ", 0), 0u) << exit.text;
    EXPECT_NE(exit.text.find("Usage: kavrel [OPTIONS]"), std::string::npos) << exit.text;
  }
}

TEST_F(OptionsTest, FlagsTakeNoValue) {
  EXPECT_TRUE(std::get<Args>(parse({"--standard", "--standard"})).standard);
  // A help flag before a fault still prints the help.
  EXPECT_EQ(std::get<ParseExit>(parse({"--help", "--standard=1"})).status, 0);
  const ParseExit attached = std::get<ParseExit>(parse({"--standard=false"}));
  EXPECT_EQ(attached.text.rfind("error: unexpected value 'false' for '--standard' found; no more were expected\n", 0), 0u)
      << attached.text;
}

TEST_F(OptionsTest, LinesUpToTheLimit) {
  EXPECT_EQ(std::get<Args>(parse({"-n", "1000"})).lines, 1000u);
  EXPECT_EQ(std::get<Args>(parse({"--lines=0"})).lines, 0u);
  const ParseExit too_many = std::get<ParseExit>(parse({"-n", "9223372036854775807"}));
  EXPECT_EQ(too_many.text.rfind("error: --lines: 9223372036854775807 is not in 0..=1000\n", 0), 0u) << too_many.text;
}
