// The keys of display.interactive in the real program on a pseudo-terminal
// against kavrel-feed: pause and resume, the filters read again from a changed
// file and kept when it no longer reads, the bell muted; a selection that holds
// its row, scrolling back, the detail view, the search, the hand-off, the
// clipboard, the help, the quit keys from every view; and without the key,
// none of them does anything.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "alerts/encode.hpp"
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

constexpr std::string_view selection_marker = "\xE2\x96\xB6";

// The symbol of the selected row ("" when none is), read once a whole frame is on screen.
std::string selected_symbol(PtySession& session) {
  for (const auto& row : table_rows(session)) {
    if (row.find(selection_marker) == std::string::npos) continue;
    const auto at = row.find(" H ");
    if (at == std::string::npos) continue;
    const auto end = row.find(' ', at + 3);
    return row.substr(at + 3, end - at - 3);
  }
  return "";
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
      // The table goes on as if nothing was typed, and the views' keys open nothing.
      kavrel.type("j?");
      kavrel.type("/");
      const auto before = table_rows(kavrel);
      EXPECT_TRUE(eventually([&] { return table_rows(kavrel) != before; }, kavrel, 2s));
      const std::string screen = kavrel.screen_text();
      EXPECT_EQ(screen.find(selection_marker), std::string::npos) << screen;
      EXPECT_EQ(screen.find("quit, from every view"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("find: "), std::string::npos) << screen;
      EXPECT_NE(footer(kavrel).find(" - q "), std::string::npos) << footer(kavrel);
    }
    kavrel.type("q");
    EXPECT_EQ(kavrel.wait_exit(5s), 0);
    EXPECT_EQ(program_log_since(log_start).find("Filters reloaded") != std::string::npos, interactive);
  }
}

std::string with_lines(std::string config, int lines) {
  const std::string three = "display_lines = 3\n";
  return config.replace(config.find(three), three.size(), fmt::format("display_lines = {}\n", lines));
}

std::vector<AlertRow> numbered_rows(int count) {
  std::vector<AlertRow> rows;
  for (int i = 1; i <= count; ++i) rows.push_back(replay_row(fmt::format("S{:02}", i)));
  return rows;
}

TEST(InteractiveViewsEndToEnd, TheSelectionHoldsItsRowWhileAlertsArriveAndScrollsBackToTheOldest) {
  TempDir dir;
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", numbered_rows(40)).string(), "--rate", "20"});
  PtySession kavrel({KAVREL_BINARY, "--config", dir.write("kavrel.toml", config_text(feed.url(), true)).string()});
  ASSERT_TRUE(kavrel.wait_for_text("S10", 10s)) << kavrel.screen_text();

  kavrel.type("j");
  std::string selected;
  ASSERT_TRUE(eventually([&] { return !(selected = selected_symbol(kavrel)).empty(); }, kavrel, 2s))
      << kavrel.screen_text();
  std::vector<std::string> held;
  ASSERT_TRUE(eventually([&] { return (held = numbered_symbols(table_rows(kavrel))).size() == 3; }, kavrel, 2s));
  EXPECT_EQ(held.front(), selected) << "the first press selects the top row";

  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #40 ", 10s)) << feed.log();
  EXPECT_TRUE(kavrel.wait_for_text(" new - ", 2s)) << kavrel.screen_text();
  EXPECT_TRUE(eventually([&] { return selected_symbol(kavrel) == selected; }, kavrel, 2s)) << kavrel.screen_text();
  // Read until a whole frame is on screen; a table that moved would never show the held rows again.
  EXPECT_TRUE(eventually([&] { return numbered_symbols(table_rows(kavrel)) == held; }, kavrel, 2s))
      << "the rows hold still\n" << kavrel.screen_text();
  EXPECT_TRUE(kavrel.wait_for_text(" 40 alerts ", 2s)) << footer(kavrel);

  // The oldest alert kept is far below the three rows the table shows.
  kavrel.type("G");
  EXPECT_TRUE(eventually([&] { return selected_symbol(kavrel) == "S01"; }, kavrel, 2s)) << kavrel.screen_text();
  kavrel.type("k");
  EXPECT_TRUE(eventually([&] { return selected_symbol(kavrel) == "S02"; }, kavrel, 2s)) << kavrel.screen_text();
  kavrel.type("\x1b[5~");  // PgUp: three rows up
  EXPECT_TRUE(eventually([&] { return selected_symbol(kavrel) == "S05"; }, kavrel, 2s)) << kavrel.screen_text();

  kavrel.type("g");
  const std::vector<std::string> newest = {"S40", "S39", "S38"};
  EXPECT_TRUE(eventually([&] { return numbered_symbols(table_rows(kavrel)) == newest; }, kavrel, 2s))
      << kavrel.screen_text();
  EXPECT_EQ(kavrel.screen_text().find(selection_marker), std::string::npos) << kavrel.screen_text();

  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

TEST(InteractiveViewsEndToEnd, ASelectedRowThatLeavesTheListGivesTheSelectionToTheOldestKept) {
  TempDir dir;
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", numbered_rows(20)).string(), "--rate", "10"});
  PtySession kavrel({KAVREL_BINARY, "--config",
                     dir.write("kavrel.toml", config_text(feed.url(), true) + "max_alerts = 5\n").string()});
  ASSERT_TRUE(kavrel.wait_for_text("S05", 10s)) << kavrel.screen_text();
  kavrel.type("G");
  ASSERT_TRUE(eventually([&] { return !selected_symbol(kavrel).empty(); }, kavrel, 2s)) << kavrel.screen_text();
  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #20 ", 10s)) << feed.log();
  EXPECT_TRUE(eventually([&] { return selected_symbol(kavrel) == "S16"; }, kavrel, 2s)) << kavrel.screen_text();
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

TEST(InteractiveViewsEndToEnd, TheDetailViewShowsWhatNoColumnShowsAndTheNewsArticles) {
  TempDir dir;
  std::vector<AlertRow> rows = numbered_rows(3);
  AlertRow detailed = replay_row("DTL");
  detailed.reasoning = {"Short interest 41% of float", "Won 43% of 149 similar setups"};
  detailed.confidence_score = 0.75;
  detailed.sector = "Technology";
  rows.push_back(detailed);
  std::string lines;
  for (const auto& row : rows) lines += quorvane_common::alerts::encode_server_message(row) + "\n";
  quorvane_common::alerts::NewsContext news;
  news.symbol = "DTL";
  news.timestamp = detailed.timestamp;
  news.has_breaking_news = true;
  news.keywords = {"fda"};
  news.articles.push_back({"Newswire", "a1", "DTL wins approval for its lead device", detailed.timestamp, {"fda"}});
  lines += quorvane_common::alerts::encode_server_message(news) + "\n";
  FeedProcess feed({"--replay", dir.write("feed.jsonl", lines).string(), "--rate", "20"});
  PtySession kavrel({KAVREL_BINARY, "--config",
                     dir.write("kavrel.toml", with_lines(config_text(feed.url(), true), 20)).string()});
  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #5 ", 10s)) << feed.log();
  ASSERT_TRUE(kavrel.wait_for_text("fda", 5s)) << kavrel.screen_text();

  kavrel.type("j\r");
  EXPECT_TRUE(kavrel.wait_for_text("Won 43% of 149 similar setups", 2s)) << kavrel.screen_text();
  const std::string detail = kavrel.screen_text();
  for (const char* shown : {"Recommendation", "TAKE", "confidence 75%", "Short interest 41% of float", "Technology",
                            "DTL wins approval for its lead device", "Newswire"})
    EXPECT_NE(detail.find(shown), std::string::npos) << shown << "\n" << detail;
  EXPECT_EQ(detail.find("S01"), std::string::npos) << "the detail view stands in the rows' place\n" << detail;

  kavrel.type("\x7f");  // Backspace: the table again, the same row selected
  EXPECT_TRUE(eventually([&] { return selected_symbol(kavrel) == "DTL"; }, kavrel, 2s)) << kavrel.screen_text();
  kavrel.type("w");
  EXPECT_TRUE(kavrel.wait_for_text("DTL on the watchlist for this run", 2s)) << kavrel.screen_text();
  kavrel.type("\r");
  EXPECT_TRUE(kavrel.wait_for_text("on the watchlist", 2s)) << kavrel.screen_text();
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

TEST(InteractiveViewsEndToEnd, TheSearchShowsOnlyItsSymbolAndAnEmptyOneShowsAllAgain) {
  TempDir dir;
  std::vector<AlertRow> rows;
  for (int i = 0; i < 20; ++i) rows.push_back(replay_row(i % 2 ? "BBB" : "AAA"));
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", rows).string(), "--rate", "50"});
  PtySession kavrel({KAVREL_BINARY, "--config", dir.write("kavrel.toml", config_text(feed.url(), true)).string()});
  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #20 ", 10s)) << feed.log();
  ASSERT_TRUE(kavrel.wait_for_text(" 20 alerts ", 5s)) << kavrel.screen_text();

  kavrel.type("/bb");
  EXPECT_TRUE(kavrel.wait_for_text("find: BB_", 2s)) << kavrel.screen_text();
  kavrel.type("bX\x7f\r");
  EXPECT_TRUE(kavrel.wait_for_text("BBB: 10 alerts, ", 2s)) << kavrel.screen_text();
  const auto only_bbb = [&] {
    const auto shown = table_rows(kavrel);
    return shown.size() == 3 && std::ranges::all_of(shown, [](const std::string& row) {
             return row.find(" BBB ") != std::string::npos;
           });
  };
  EXPECT_TRUE(eventually(only_bbb, kavrel, 2s)) << kavrel.screen_text();

  kavrel.type("/\r");
  EXPECT_TRUE(eventually([&] { return footer(kavrel).find("BBB:") == std::string::npos && !only_bbb(); }, kavrel, 2s))
      << kavrel.screen_text();
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

TEST(InteractiveViewsEndToEnd, HandOffRunsTheCommandWithTheSymbolAndNoShellAndRefusesAHostileSymbol) {
  TempDir dir;
  const auto script = dir.write("handoff.sh",
                                "#!/bin/sh\nout=\"$1\"; shift\n"
                                "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo \"SYMBOL=$KAVREL_SYMBOL\"; cat; } "
                                "> \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto out = dir.path() / "handed.txt";
  std::vector<AlertRow> rows = {replay_row("HND"), replay_row("$(touch pwned)")};
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", rows).string(), "--rate", "20"});
  const std::string handoff = fmt::format(
      "[handoff]\ncommand = [\"{}\", \"{}\", \"--symbol={{symbol}}\", \"$HOME;{{symbol}}\"]\n", script.string(),
      out.string());
  PtyOptions options;
  options.working_dir = dir.path().string();
  PtySession kavrel({KAVREL_BINARY, "--config", dir.write("kavrel.toml", config_text(feed.url(), true, handoff)).string()},
                    options);
  ASSERT_TRUE(feed.wait_for_log("conn 1: sent #2 ", 10s)) << feed.log();
  ASSERT_TRUE(kavrel.wait_for_text(" 2 alerts ", 5s)) << kavrel.screen_text();

  kavrel.type("jo");  // the newest row: the hostile symbol
  EXPECT_TRUE(kavrel.wait_for_text("hand-off refused", 2s)) << kavrel.screen_text();
  kavrel.type("jo");
  EXPECT_TRUE(kavrel.wait_for_text("HND handed off", 2s)) << kavrel.screen_text();
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < end) kavrel.settle(50ms);
  std::ifstream file(out);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_TRUE(text.str().starts_with("--symbol=HND\n$HOME;HND\nSYMBOL=HND\n{\"type\":\"Alert\"")) << text.str();
  EXPECT_NE(text.str().find("\"symbol\":\"HND\""), std::string::npos) << text.str();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

TEST(InteractiveViewsEndToEnd, CopyWritesTheSymbolAsOsc52AndHelpListsTheKeys) {
  TempDir dir;
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", {replay_row("CPY")}).string()});
  PtyOptions options;
  options.keep_output = true;
  PtySession kavrel(
      {KAVREL_BINARY, "--config", dir.write("kavrel.toml", with_lines(config_text(feed.url(), true), 10)).string()},
      options);
  ASSERT_TRUE(kavrel.wait_for_text("CPY", 10s)) << kavrel.screen_text();
  EXPECT_NE(footer(kavrel).find(" - ? help "), std::string::npos) << footer(kavrel);

  kavrel.type("jy");
  EXPECT_TRUE(kavrel.wait_for_text("CPY copied", 2s)) << kavrel.screen_text();
  EXPECT_NE(kavrel.output().find("\x1b]52;c;Q1BZ\a"), std::string::npos);

  kavrel.type("?");
  EXPECT_TRUE(kavrel.wait_for_text("quit, from every view", 2s)) << kavrel.screen_text();
  const std::string help = kavrel.screen_text();
  for (const char* key : {"q quits even in the / prompt", "hand the symbol off", "copy the symbol", "order: newest",
                          "watch or unwatch it", "find a symbol"})
    EXPECT_NE(help.find(key), std::string::npos) << key << "\n" << help;
  kavrel.type("x");
  EXPECT_TRUE(eventually([&] { return kavrel.screen_text().find("quit, from every view") == std::string::npos; },
                         kavrel, 2s))
      << kavrel.screen_text();
  EXPECT_FALSE(selected_symbol(kavrel).empty()) << "the table is back as it was\n" << kavrel.screen_text();
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

TEST(InteractiveViewsEndToEnd, TheQuitKeysQuitFromEveryView) {
  struct Case {
    const char* view;
    std::string keys;     // open the view
    std::string shown;    // what tells it is open
    std::string quit;
  } cases[] = {
      {"selection", "j", std::string(selection_marker), "\x03"},
      {"detail", "j\r", "Recommendation", "q"},
      {"help", "?", "quit, from every view", "Q"},
      {"search prompt", "/", "find: _", "q"},
      {"search prompt with text", "/AB", "find: AB_", "\x1b"},
      {"order", "s", "by move %", "\x1b"},
  };
  TempDir dir;
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", numbered_rows(5)).string(), "--loop", "--rate", "20"});
  const auto config = dir.write("kavrel.toml", config_text(feed.url(), true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
    ASSERT_TRUE(kavrel.wait_for_text("S03", 10s)) << kavrel.screen_text();
    kavrel.type(c.keys);
    EXPECT_TRUE(kavrel.wait_for_text(c.shown, 2s)) << kavrel.screen_text();
    kavrel.type(c.quit);
    EXPECT_EQ(kavrel.wait_exit(5s), 0);
  }
}

}  // namespace
