// The real program as a process: help, version, usage errors, configuration
// failures and start-up failures, with their exit statuses and reports.
#include <gtest/gtest.h>

#include "program_log.hpp"
#include "run_process.hpp"
#include "temp_dir.hpp"

using kavrel_test::ProcessOptions;
using kavrel_test::program_log_since;
using kavrel_test::program_log_size;
using kavrel_test::run_process;
using kavrel_test::TempDir;

namespace {

const std::vector<std::string> option_variables = {"QUORVANE_CONFIG", "RABBITMQ_URL", "WEBSOCKET_URL",
                                                   "API_KEY",         "PROTOCOL",     "QUIC_URL"};

kavrel_test::ProcessResult kavrel(std::vector<std::string> args, ProcessOptions options = {}) {
  args.insert(args.begin(), KAVREL_BINARY);
  options.unset_env.insert(options.unset_env.end(), option_variables.begin(), option_variables.end());
  return run_process(args, options);
}

}  // namespace

TEST(Startup, HelpVersionAndUsageErrors) {
  const auto version = kavrel({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "kavrel 0.5.27 (3911ec38)\n");

  const auto help = kavrel({"-h"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("Usage: kavrel [OPTIONS]"), std::string::npos);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--lines", "-1"}, {"-n", "x"}, {"--standard=false"}, {"--version=1"},
        {"-n", "9223372036854775807"}}) {
    const auto usage = kavrel(args);
    EXPECT_EQ(usage.exit_status, 2) << args[0];
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err.find("Usage: kavrel [OPTIONS]"), std::string::npos) << usage.err;
  }
}

TEST(Startup, ConfigurationFailuresPrintTheChainAndExitOne) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.toml").string();
  const auto no_file = kavrel({"-c", missing});
  EXPECT_EQ(no_file.exit_status, 1);
  EXPECT_EQ(no_file.out, "");
  EXPECT_EQ(no_file.err, "Error: Failed to load config from " + missing + "\n\nCaused by:\n    0: Failed to read config: " +
                             missing + "\n    1: No such file or directory (os error 2)\n");

  const std::string no_agent = dir.write("no_agent.toml", "[display]\n").string();
  const auto bad = kavrel({}, {.set_env = {{"QUORVANE_CONFIG", no_agent}}});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.err, "Error: Failed to load config from " + no_agent + "\n\nCaused by:\n    0: Failed to parse config: " +
                         no_agent + "\n    1: missing field `agent`\n");

  const std::string zero = dir.write("zero.toml", "[agent]\n[display]\nupdate_interval_ms = 0\n").string();
  const auto zero_period = kavrel({"-c", zero});
  EXPECT_EQ(zero_period.exit_status, 1);
  EXPECT_NE(zero_period.err.find("update_interval_ms"), std::string::npos) << zero_period.err;

  const std::string record_path = (dir.path() / "missing" / "alerts.jsonl").string();
  const std::string unusable =
      dir.write("record.toml", "[agent]\n[display]\n[record]\npath = \"" + record_path + "\"\n").string();
  const auto no_record = kavrel({"-c", unusable, "--websocket-url", "ws://127.0.0.1:1/api/ws/alerts"});
  EXPECT_EQ(no_record.exit_status, 1);
  EXPECT_EQ(no_record.err, "Error: Failed to open record file: " + record_path +
                               "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(Startup, WithoutATerminalRawModeFailsAfterBannerAndHeader) {
  TempDir dir;
  const std::string config = dir.write("k.toml", "[agent]\n[display]\ndisplay_lines = 0\n").string();
  const std::size_t log_start = program_log_size();
  const auto run = kavrel({"-c", config, "--websocket-url", "ws://127.0.0.1:1/api/ws/alerts", "--api-key", "s3cret"},
                          {.set_env = {{"NO_COLOR", "1"}}, .detach_terminal = true});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "Error: Failed to enable raw mode\n\nCaused by:\n    No such device or address (os error 6)\n");
  EXPECT_EQ(run.out.rfind("Starting Kavrel\nConfig: " + config +
                              "\nConnection: WebSocket (ws://127.0.0.1:1/api/ws/alerts (with auth))\n\n\x1b[1mKavrel\x1b[0m\n",
                          0),
            0u)
      << run.out;
  const std::string log = program_log_since(log_start);
  EXPECT_NE(log.find(" INFO Using WebSocket consumer\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

// NO_COLOR takes the colours off the screen only when display.theme is "auto";
// without the key it styles only the log.
TEST(Startup, NoColorWithTheAutoThemeDrawsWithoutColour) {
  TempDir dir;
  struct Case { std::string display; bool colour; } cases[] = {{"", true}, {"theme = \"auto\"\n", false}};
  for (const auto& c : cases) {
    const std::string config = dir.write("k.toml", "[agent]\n[display]\ndisplay_lines = 0\n" + c.display).string();
    const auto run = kavrel({"-c", config, "--websocket-url", "ws://127.0.0.1:1/api/ws/alerts"},
                            {.set_env = {{"NO_COLOR", "1"}}, .detach_terminal = true});
    EXPECT_EQ(run.exit_status, 1);
    const auto legend = run.out.find("\x1b[1mKavrel\x1b[0m\n");
    ASSERT_NE(legend, std::string::npos) << run.out;
    const std::string_view drawn = std::string_view(run.out).substr(legend);
    EXPECT_EQ(drawn.find("\x1b[2mMonitoring: quorvane.alerts.evaluated\x1b[0m\n") != std::string::npos, c.colour) << run.out;
    EXPECT_EQ(drawn.find("\x1b[92mA\x1b[0m High") != std::string::npos, c.colour) << run.out;
    if (!c.colour) {
      EXPECT_NE(drawn.find("\x1b[1mA\x1b[0m High  B\x1b[0m Medium  C\x1b[0m Low"), std::string::npos) << run.out;
      for (const std::string_view colour : {"\x1b[2m", "\x1b[3", "\x1b[9"}) EXPECT_EQ(drawn.find(colour), std::string::npos);
    }
  }
}

TEST(Startup, RabbitMQWithoutAUrlCannotCreateTheConsumer) {
  TempDir dir;
  const std::string config = dir.write("k.toml", "[agent]\n[display]\n").string();
  const auto run = kavrel({"-c", config});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find("Connection: RabbitMQ ()\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.rfind("Error: Failed to create alert consumer\n\nCaused by:\n    0: Failed to create RabbitMQ pool\n", 0), 0u)
      << run.err;
}

// Display settings at the edges of their types: a line count beyond
// any terminal is refused in the usual chain, never with a library's exception
// text; huge alert caps and redraw periods are honoured, and start-up goes on to
// draw the header.
TEST(Startup, HugeDisplaySettingsAreRefusedClearlyOrHonoured) {
  TempDir dir;
  const std::string lines = dir.write("lines.toml", "[agent]\n[display]\ndisplay_lines = 9223372036854775807\n").string();
  const auto refused = kavrel({"-c", lines});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: Failed to load config from " + lines + "\n\nCaused by:\n    0: Failed to parse config: " +
                             lines + "\n    1: TOML parse error at line 3, column 17\n       invalid value: integer "
                             "`9223372036854775807`, expected at most 1000\n");

  const std::string huge = dir.write("huge.toml", "[agent]\n[display]\nmax_alerts = 9223372036854775807\n"
                                                  "update_interval_ms = 9223372036854775807\ndisplay_lines = 1000\n")
                               .string();
  const auto run = kavrel({"-c", huge, "--websocket-url", "ws://127.0.0.1:1/api/ws/alerts", "-n", "1000"},
                          {.detach_terminal = true});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "Error: Failed to enable raw mode\n\nCaused by:\n    No such device or address (os error 6)\n");
  // The banner, the header and the 2,004 reserved lines of the block.
  EXPECT_NE(run.out.find("NEWS = Breaking News Keywords\n\n" + std::string(2004, '\n')), std::string::npos);
}
