// The keys of display.interactive in the real program on a pseudo-terminal
// against kavrel-feed: pause and resume, the filters read again from a changed
// file and kept when it no longer reads, the bell muted; and without the key,
// none of them does anything.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "feed_process.hpp"
#include "program_log.hpp"
#include "pty_session.hpp"
#include "replay_file.hpp"
#include "temp_dir.hpp"

namespace {

using namespace kavrel_test;
using namespace std::chrono_literals;
using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::AlertType;

std::string config_text(const std::string& url, bool interactive, const std::string& extra = "") {
  return fmt::format(
      "[agent]\n[connection]\nwebsocket_url = \"{}\"\n[display]\ndisplay_lines = 3\ndisplay_mode = \"compact\"\n"
      "update_interval_ms = 100\ninteractive = {}\n{}",
      url, interactive, extra);
}

// The alert rows of the table, newest first.
std::vector<std::string> table_rows(PtySession& session) {
  std::vector<std::string> inside;
  bool in_table = false;
  for (const auto& row : session.screen_rows()) {
    if (row.starts_with("┌─ ALERTS")) {
      in_table = true;
    } else if (row.starts_with("└")) {
      break;
    } else if (in_table && row.find(" H ") != std::string::npos) {
      inside.push_back(row);
    } else if (in_table && row.find(" S ") != std::string::npos) {
      inside.push_back(row);
    }
  }
  return inside;
}

// The symbols of rows named "S01", "S02", ...: a screen read while a frame is
// being written may catch a row's tail unwritten.
std::vector<std::string> numbered_symbols(const std::vector<std::string>& rows) {
  std::vector<std::string> symbols;
  for (const auto& row : rows) {
    const auto at = row.find(" S");
    if (at != std::string::npos) symbols.push_back(row.substr(at + 1, 3));
  }
  return symbols;
}

std::string footer(PtySession& session) {
  for (const auto& row : session.screen_rows())
    if (row.starts_with("└")) return row;
  return "";
}

bool eventually(const std::function<bool()>& condition, PtySession& session, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    session.settle(50ms);
  }
  return true;
}

TEST(InteractiveEndToEnd, PauseKeepsTheTableAndResumeShowsTheNewestWithNothingLost) {
  TempDir dir;
  std::vector<AlertRow> rows;
  for (int i = 1; i <= 40; ++i) rows.push_back(replay_row(fmt::format("S{:02}", i)));
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", rows).string(), "--rate", "10"});
  PtySession kavrel({KAVREL_BINARY, "--config", dir.write("kavrel.toml", config_text(feed.url(), true)).string()});
  ASSERT_TRUE(kavrel.wait_for_text("S03", 10s)) << kavrel.screen_text();

  kavrel.type("p");
  ASSERT_TRUE(kavrel.wait_for_text("paused, ", 5s)) << kavrel.screen_text();
  // A screen read while a frame is being written may catch a row erased and not
  // yet redrawn: each look waits for a whole frame.
  std::vector<std::string> frozen;
  ASSERT_TRUE(eventually([&] { return (frozen = numbered_symbols(table_rows(kavrel))).size() == 3; }, kavrel, 2s))
      << kavrel.screen_text();
  const int newest_at_pause = std::stoi(frozen[0].substr(1));

  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #40 ", 10s)) << feed.log();
  const std::string all_new = fmt::format("40 alerts (compact) - paused, {} new", 40 - newest_at_pause);
  EXPECT_TRUE(kavrel.wait_for_text(all_new, 5s)) << "the footer counts while paused\n" << kavrel.screen_text();
  EXPECT_TRUE(eventually([&] { return numbered_symbols(table_rows(kavrel)) == frozen; }, kavrel, 2s))
      << kavrel.screen_text();

  kavrel.type("p");
  ASSERT_TRUE(eventually([&] { return footer(kavrel).find("paused") == std::string::npos; }, kavrel, 2s));
  const std::vector<std::string> newest = {"S40", "S39", "S38"};
  EXPECT_TRUE(eventually([&] { return numbered_symbols(table_rows(kavrel)) == newest; }, kavrel, 2s))
      << kavrel.screen_text();
  EXPECT_NE(footer(kavrel).find(" 40 alerts "), std::string::npos) << footer(kavrel);

  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

TEST(InteractiveEndToEnd, FiltersAreReadAgainAndKeptWhenTheFileNoLongerReads) {
  TempDir dir;
  std::vector<AlertRow> rows;
  for (int i = 1; i <= 20; ++i) {
    AlertRow row = replay_row(fmt::format("{}{:02}", i % 2 ? "HOD" : "SQZ", i));
    if (i % 2 == 0) {
      row.alert_type = AlertType::Squeeze;
      row.alert_type_code = U'S';
    }
    rows.push_back(row);
  }
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", rows).string(), "--loop", "--rate", "20"});
  const auto only = [&](const char* type) {
    return config_text(feed.url(), true, fmt::format("[filter]\ntypes = [\"{}\"]\n", type));
  };
  const auto config = dir.write("kavrel.toml", only("hod_break"));
  const std::size_t log_start = program_log_size();
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  const auto all_rows_are = [&](std::string_view prefix) {
    const auto shown = table_rows(kavrel);
    return shown.size() == 3 && std::ranges::all_of(shown, [&](const std::string& row) {
             return row.find(fmt::format(" {}", prefix)) != std::string::npos;
           });
  };
  ASSERT_TRUE(eventually([&] { return all_rows_are("HOD"); }, kavrel, 10s)) << kavrel.screen_text();
  EXPECT_TRUE(kavrel.wait_for_text(" filtered - v", 2s)) << kavrel.screen_text();

  dir.write("kavrel.toml", only("squeeze"));
  kavrel.type("r");
  EXPECT_TRUE(kavrel.wait_for_text("filters reloaded", 5s)) << kavrel.screen_text();
  EXPECT_TRUE(eventually([&] { return all_rows_are("SQZ"); }, kavrel, 5s)) << kavrel.screen_text();

  dir.write("kavrel.toml", "[agent]\n[filter\n");
  kavrel.type("r");
  EXPECT_TRUE(kavrel.wait_for_text("filters kept: line 2, column 8", 5s)) << kavrel.screen_text();
  kavrel.settle(1s);
  EXPECT_TRUE(all_rows_are("SQZ")) << "the filters in force stay\n" << kavrel.screen_text();

  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
  const std::string log = program_log_since(log_start);
  EXPECT_NE(log.find("Filters reloaded"), std::string::npos) << log;
  EXPECT_NE(log.find("Filters not reloaded, the ones in force stay: line 2, column 8: "), std::string::npos) << log;
}

TEST(InteractiveEndToEnd, TheKeysWorkOnlyWhenAskedFor) {
  for (const bool interactive : {true, false}) {
    SCOPED_TRACE(interactive ? "interactive" : "not interactive");
    TempDir dir;
    std::vector<AlertRow> rows;
    for (int i = 1; i <= 20; ++i) rows.push_back(replay_row(fmt::format("M{:02}", i)));
    FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", rows).string(), "--loop", "--rate", "20"});
    const auto config = dir.write("kavrel.toml", config_text(feed.url(), interactive, "[filter]\nmin_price = 1\n"));
    const std::size_t log_start = program_log_size();
    PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
    ASSERT_TRUE(kavrel.wait_for_text("M03", 10s)) << kavrel.screen_text();

    kavrel.type("m");
    EXPECT_EQ(kavrel.wait_for_text(" - muted - ", 2s), interactive) << kavrel.screen_text();
    kavrel.type("p");
    EXPECT_EQ(kavrel.wait_for_text("paused, ", 2s), interactive) << kavrel.screen_text();
    kavrel.type("r");
    EXPECT_EQ(kavrel.wait_for_text("filters reloaded", 2s), interactive) << kavrel.screen_text();
    if (interactive) {
      kavrel.type("mp");
      EXPECT_TRUE(eventually([&] {
        const std::string line = footer(kavrel);
        return line.find("muted") == std::string::npos && line.find("paused") == std::string::npos;
      }, kavrel, 2s)) << kavrel.screen_text();
    } else {
      // The table goes on as if nothing was typed.
      const auto before = table_rows(kavrel);
      EXPECT_TRUE(eventually([&] { return table_rows(kavrel) != before; }, kavrel, 2s));
    }
    kavrel.type("q");
    EXPECT_EQ(kavrel.wait_exit(5s), 0);
    EXPECT_EQ(program_log_since(log_start).find("Filters reloaded") != std::string::npos, interactive);
  }
}

}  // namespace
