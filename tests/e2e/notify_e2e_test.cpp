// The [notify] command in the real program on a pseudo-terminal against
// kavrel-feed: what the command is given, a command that hangs, a burst over the
// rate limit, and a command that does not exist.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

#include "alerts/decode.hpp"
#include "feed_process.hpp"
#include "program_log.hpp"
#include "pty_session.hpp"
#include "replay_file.hpp"
#include "temp_dir.hpp"

namespace {

using namespace kavrel_test;
using namespace std::chrono_literals;
using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::QualityTier;

// Writes, to a file of its own in the directory given as its argument, its
// standard input, its KAVREL_ variables, and whether it can reach a terminal.
constexpr std::string_view report_script = R"(#!/bin/sh
out="$1/got.$$"
{
  cat
  printf 'SYMBOL=%s\n' "$KAVREL_SYMBOL"
  printf 'TYPE=%s\nTIER=%s\nPRICE=%s\n' "$KAVREL_TYPE" "$KAVREL_TIER" "$KAVREL_PRICE"
  if (: </dev/tty) 2>/dev/null; then echo TTY=yes; else echo TTY=no; fi
} >"$out.part"
mv "$out.part" "$out"
)";

// Notes its process id, then never ends by itself.
constexpr std::string_view hanging_script = R"(#!/bin/sh
echo $$ >"$1/pid.part" && mv "$1/pid.part" "$1/pid"
exec sleep 60
)";

std::filesystem::path write_script(const TempDir& dir, std::string_view name, std::string_view text) {
  const auto path = dir.write(name, text);
  chmod(path.c_str(), 0700);
  return path;
}

std::string config_text(const std::string& url, const std::string& notify, const std::string& extra = "") {
  return fmt::format(
      "[agent]\n[connection]\nwebsocket_url = \"{}\"\n[display]\ndisplay_mode = \"compact\"\naudio_alerts = false\n"
      "{}\n[notify]\n{}\n",
      url, extra, notify);
}

std::vector<std::filesystem::path> reports(const TempDir& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("got.") && !name.ends_with(".part")) found.push_back(entry.path());
  }
  return found;
}

// Ended and collected, or at least no longer running.
bool process_gone(int pid) {
  const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  return stat.empty() || stat.find(") Z ") != std::string::npos;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(NotifyEndToEnd, TheCommandGetsTheAlertAsOneJsonLineAndCleanVariables) {
  TempDir dir;
  const auto script = write_script(dir, "report.sh", report_script);
  AlertRow hostile = replay_row("EV\x1b[31mIL\x07");
  hostile.price = 5.25;
  hostile.company_name = "Evil\x1b]0;owned\x07 \xE6\xA0\xAA Corp";
  AlertRow tier_b = replay_row("BEE");
  tier_b.tier = QualityTier::B;
  tier_b.tier_display = "B";
  const AlertRow muted = replay_row("MUTED");
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", {tier_b, muted, hostile}).string(), "--rate", "0"});
  const auto config = dir.write(
      "kavrel.toml", config_text(feed.url(), fmt::format("command = [\"{}\", \"{}\"]", script.string(), dir.path().string()),
                                 "[filter]\nmute_symbols = [\"MUTED\"]\n"));
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #3 ", 10s)) << feed.log();
  ASSERT_TRUE(eventually([&] { return !reports(dir).empty(); }, 5s));
  kavrel.settle(500ms);
  const auto found = reports(dir);
  ASSERT_EQ(found.size(), 1u) << "only the tier-A alert that passed the filters";

  const std::string got = read_file(found[0]);
  const std::string line = got.substr(0, got.find('\n'));
  EXPECT_TRUE(line.starts_with("{\"type\":\"Alert\",\"data\":{")) << line;
  EXPECT_NE(line.find(",\"received_at\":\""), std::string::npos) << line;
  const auto message = quorvane_common::alerts::decode_server_message(line);
  ASSERT_TRUE(message) << line;
  const auto* row = std::get_if<AlertRow>(&*message);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->symbol, hostile.symbol) << "the line carries the alert as received";
  EXPECT_EQ(row->company_name, hostile.company_name);
  EXPECT_EQ(got.substr(line.size() + 1),
            "SYMBOL=EV[31mIL\nTYPE=hod_break\nTIER=A\nPRICE=5.25\nTTY=no\n");

  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

TEST(NotifyEndToEnd, ACommandThatHangsIsEndedAndNeverHoldsTheQuit) {
  struct Case {
    std::string name;
    int timeout_ms;
    bool quit_while_running;
  } cases[] = {{"ended after its time", 300, false}, {"ended by the quit", 60'000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto script = write_script(dir, "hang.sh", hanging_script);
    FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", {replay_row("HANG")}).string(), "--rate", "0"});
    const auto config = dir.write(
        "kavrel.toml", config_text(feed.url(), fmt::format("command = [\"{}\", \"{}\"]\ntimeout_ms = {}", script.string(),
                                                           dir.path().string(), c.timeout_ms)));
    const std::size_t log_start = program_log_size();
    PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "pid"); }, 10s));
    const int pid = std::stoi(read_file(dir.path() / "pid"));
    EXPECT_FALSE(process_gone(pid));

    if (!c.quit_while_running) {
      EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 3s));
      EXPECT_TRUE(eventually([&] {
        return program_log_since(log_start).find(fmt::format("still ran after {} ms and was ended", c.timeout_ms)) !=
               std::string::npos;
      }, 2s)) << program_log_since(log_start);
    }
    const auto quit_at = std::chrono::steady_clock::now();
    kavrel.type("q");
    EXPECT_EQ(kavrel.wait_exit(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - quit_at, 1500ms) << "the quit is still prompt";
    EXPECT_TRUE(process_gone(pid));
  }
}

TEST(NotifyEndToEnd, ABurstOverTheRateLimitIsCountedInOneLine) {
  TempDir dir;
  const auto script = write_script(dir, "report.sh", report_script);
  std::vector<AlertRow> rows;
  for (int i = 1; i <= 30; ++i) rows.push_back(replay_row(fmt::format("B{:02}", i)));
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", rows).string(), "--rate", "0"});
  const auto config = dir.write(
      "kavrel.toml", config_text(feed.url(), fmt::format("command = [\"{}\", \"{}\"]\nmax_per_minute = 5\nmax_running = 50",
                                                         script.string(), dir.path().string())));
  const std::size_t log_start = program_log_size();
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #30 ", 10s)) << feed.log();
  ASSERT_TRUE(kavrel.wait_for_text("30 alerts", 5s)) << kavrel.screen_text();
  EXPECT_TRUE(eventually([&] { return reports(dir).size() == 5; }, 5s)) << reports(dir).size();
  kavrel.settle(300ms);
  EXPECT_EQ(reports(dir).size(), 5u);
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
  const std::string log = program_log_since(log_start);
  EXPECT_NE(log.find("Notify command not run for 25 alerts before the stop: 25 over max_per_minute (5), 0 while "
                     "max_running (50) commands ran"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Notify command not run", log.find("Notify command not run") + 1), std::string::npos) << log;
}

TEST(NotifyEndToEnd, ACommandThatCannotStartIsLoggedOnceAMinute) {
  TempDir dir;
  std::vector<AlertRow> rows;
  for (int i = 1; i <= 10; ++i) rows.push_back(replay_row(fmt::format("N{:02}", i)));
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", rows).string(), "--rate", "0"});
  const std::string missing = (dir.path() / "no-such-command").string();
  // Room for every alert of the burst to try.
  const auto config =
      dir.write("kavrel.toml", config_text(feed.url(), fmt::format("command = [\"{}\"]\nmax_running = 20", missing)));
  const std::size_t log_start = program_log_size();
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #10 ", 10s)) << feed.log();
  ASSERT_TRUE(kavrel.wait_for_text("10 alerts", 5s)) << kavrel.screen_text();
  kavrel.settle(300ms);
  const std::string cannot = fmt::format("Notify command {} cannot start: No such file or directory (os error 2)", missing);
  std::string log = program_log_since(log_start);
  const auto first = log.find(cannot);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(cannot, first + 1), std::string::npos) << "once, not per alert\n" << log;
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
  log = program_log_since(log_start);
  EXPECT_NE(log.find(cannot + " (9 more times since the last report)"), std::string::npos) << log;
}

}  // namespace
