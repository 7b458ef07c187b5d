// The opt-in additions in the real program on a pseudo-terminal against
// kavrel-feed: the live state following a feed that goes away and comes back, a
// table that follows the window, and a recorded day replayed into a second kavrel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "feed_process.hpp"
#include "pty_session.hpp"
#include "sample_feed.hpp"
#include "tcp_forwarder.hpp"
#include "temp_dir.hpp"

namespace {

using namespace kavrel_test;
using namespace std::chrono_literals;

const std::string sample_file = sample_feed_file();

std::string kavrel_config(const std::string& url, const std::string& display, const std::string& extra = "") {
  return "[agent]\n[connection]\nwebsocket_url = \"" + url + "\"\n[display]\n" + display + extra;
}

// The screen column of a byte offset in a row of UTF-8 text.
int column_of(const std::string& row, std::size_t offset) {
  int column = 0;
  for (std::size_t i = 0; i < offset; ++i) column += (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
  return column;
}

// The rows between the table's top border and its footer.
std::vector<std::string> table_rows(PtySession& session) {
  const auto rows = session.screen_rows();
  std::vector<std::string> inside;
  bool in_table = false;
  for (const auto& row : rows) {
    if (row.starts_with("┌─ ALERTS")) {
      in_table = true;
      continue;
    }
    if (row.starts_with("└")) break;
    if (in_table) inside.push_back(row);
  }
  return inside;
}

// "N alerts" as the footer says it.
std::string alert_count(PtySession& session) {
  const std::string screen = session.screen_text();
  const auto end = screen.find(" alerts (");
  if (end == std::string::npos) return "";
  return screen.substr(screen.rfind(' ', end - 1) + 1, end - screen.rfind(' ', end - 1) - 1);
}

TEST(OptInEndToEnd, TheFooterShowsTheFeedGoingAwayAndComingBack) {
  FeedProcess feed({"--replay", sample_file, "--rate", "0", "--count", "3"});
  TcpForwarder forwarder("127.0.0.1", feed.port());
  TempDir dir;
  const auto config = dir.write(
      "kavrel.toml", kavrel_config("ws://127.0.0.1:" + std::to_string(forwarder.port()) + "/api/ws/alerts",
                                   "display_lines = 3\nshow_connection = true\nupdate_interval_ms = 100\n"));
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  ASSERT_TRUE(kavrel.wait_for_text(" live - ", 10s)) << kavrel.screen_text();
  ASSERT_TRUE(kavrel.wait_for_text("3 alerts", 5s)) << kavrel.screen_text();

  // The connection lost: kavrel tries again 5 s later.
  forwarder.drop_connections();
  ASSERT_TRUE(kavrel.wait_for_text(" disconnected 0:0", 5s)) << kavrel.screen_text();
  // Red, and counting.
  const auto rows = kavrel.screen_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto at = rows[i].find("disconnected");
    if (at == std::string::npos) continue;
    EXPECT_EQ(kavrel.style_at(static_cast<int>(i), column_of(rows[i], at)).foreground, 9) << rows[i];
  }
  EXPECT_TRUE(kavrel.wait_for_text(" disconnected 0:02 - ", 5s)) << kavrel.screen_text();
  // The alerts received stay on screen.
  EXPECT_NE(kavrel.screen_text().find("3 alerts"), std::string::npos);

  EXPECT_TRUE(kavrel.wait_for_text(" live - ", 10s)) << kavrel.screen_text();
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

TEST(OptInEndToEnd, TheTableFollowsTheWindowAsItIsResized) {
  FeedProcess feed({"--replay", sample_file, "--rate", "0", "--count", "40"});
  TempDir dir;
  const auto config = dir.write("kavrel.toml", kavrel_config(feed.url(), "display_mode = \"compact\"\nfit_terminal = true\n"
                                                                         "update_interval_ms = 100\n"));
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()}, {.rows = 40, .columns = 120});
  ASSERT_TRUE(kavrel.wait_for_text(" alerts (compact)", 10s)) << kavrel.screen_text();
  kavrel.settle(500ms);
  // 40 rows: the legend (13), the frame (4) and the cursor's line leave 22 for alerts.
  EXPECT_EQ(table_rows(kavrel).size(), 1u + 22u) << kavrel.screen_text();
  const std::string count = alert_count(kavrel);

  kavrel.resize(12, 120);
  kavrel.settle(500ms);
  std::string screen = kavrel.screen_text();
  EXPECT_EQ(screen.find("Quality Tiers:"), std::string::npos) << screen;
  EXPECT_EQ(table_rows(kavrel).size(), 1u + 7u) << screen;
  EXPECT_EQ(alert_count(kavrel), count);

  // 80 columns: a narrower table, complete and aligned, its right border in the last column.
  kavrel.resize(24, 80);
  kavrel.settle(500ms);
  screen = kavrel.screen_text();
  EXPECT_NE(screen.find("│ (ALRT)      T SYMBOL    PRICE    MOVE%         VOLUME  FLOAT T NEWS"), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("BARTIME"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Terminal too small"), std::string::npos) << screen;
  ASSERT_FALSE(table_rows(kavrel).empty()) << screen;
  for (const auto& row : table_rows(kavrel)) {
    EXPECT_TRUE(row.starts_with("│")) << row;
    EXPECT_EQ(column_of(row, row.rfind("│")), 79) << row;
  }
  EXPECT_EQ(alert_count(kavrel), count);

  // Too low, or narrower than the narrowest table (the notice cut to the width).
  kavrel.resize(5, 120);
  EXPECT_TRUE(kavrel.wait_for_text("Terminal too small (120x5): the alert table needs 52x6", 5s)) << kavrel.screen_text();
  kavrel.resize(10, 40);
  EXPECT_TRUE(kavrel.wait_for_text("Terminal too small (40x10): the alert t", 5s)) << kavrel.screen_text();

  kavrel.resize(40, 120);
  kavrel.settle(500ms);
  screen = kavrel.screen_text();
  EXPECT_NE(screen.find("Quality Tiers:"), std::string::npos) << screen;
  EXPECT_EQ(table_rows(kavrel).size(), 1u + 22u) << screen;
  EXPECT_EQ(screen.find("Terminal too small"), std::string::npos) << screen;
  // Every row is drawn, nothing lost while the window was small.
  for (const auto& row : table_rows(kavrel)) EXPECT_TRUE(row.starts_with("│")) << row;
  EXPECT_EQ(alert_count(kavrel), count);

  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
  EXPECT_TRUE(kavrel.wait_for_text("Kavrel stopped", 2s)) << kavrel.screen_text();
}

// The mono theme with the ASCII box in the real program: no cell has a colour,
// tier A is bold, and the box is drawn with +, - and |.
TEST(OptInEndToEnd, TheMonoThemeWithTheAsciiBox) {
  FeedProcess feed({"--replay", sample_file, "--rate", "0", "--count", "5"});
  TempDir dir;
  const auto config = dir.write(
      "kavrel.toml", kavrel_config(feed.url(), "display_lines = 5\ntheme = \"mono\"\nascii = true\nshow_connection = true\n"));
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
  ASSERT_TRUE(kavrel.wait_for_text("5 alerts", 10s)) << kavrel.screen_text();
  ASSERT_TRUE(kavrel.wait_for_text(" live - ", 5s)) << kavrel.screen_text();
  const auto rows = kavrel.screen_rows();
  EXPECT_NE(kavrel.screen_text().find("+- ALERTS ---"), std::string::npos) << kavrel.screen_text();
  EXPECT_EQ(kavrel.screen_text().find("│"), std::string::npos) << kavrel.screen_text();
  std::size_t framed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    framed += rows[i].starts_with("| ") && rows[i].ends_with("|");
    for (std::size_t column = 0; column < rows[i].size(); ++column)
      EXPECT_FALSE(kavrel.style_at(static_cast<int>(i), static_cast<int>(column)).foreground) << rows[i];
  }
  EXPECT_EQ(framed, 1u + 5u * 2u) << kavrel.screen_text();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto at = rows[i].find("A High");
    if (at == std::string::npos) continue;
    EXPECT_TRUE(kavrel.style_at(static_cast<int>(i), column_of(rows[i], at)).bold) << rows[i];
  }
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
}

TEST(OptInEndToEnd, ARecordedDayReplaysIntoASecondKavrelAsTheSameRows) {
  TempDir dir;
  const std::string display = "display_lines = 10\ndisplay_mode = \"compact\"\n";
  std::vector<std::string> first_rows;
  {
    FeedProcess feed({"--replay", sample_file, "--rate", "0", "--count", "12"});
    const auto config = dir.write("recording.toml", kavrel_config(feed.url(), display,
                                                                  "[record]\npath = \"" + dir.path().string() +
                                                                      "/alerts-%Y-%m-%d.jsonl\"\n"));
    PtySession kavrel({KAVREL_BINARY, "--config", config.string()});
    ASSERT_TRUE(feed.wait_for_log("conn 1: sent #12 ")) << feed.log();
    ASSERT_TRUE(kavrel.wait_for_text("alerts (compact)", 10s)) << kavrel.screen_text();
    kavrel.settle(500ms);
    first_rows = table_rows(kavrel);
    kavrel.type("q");
    EXPECT_EQ(kavrel.wait_exit(5s), 0);
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("alerts-")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  struct stat info{};
  ASSERT_EQ(stat(files[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream recorded(files[0]);
  int lines = 0;
  for (std::string line; std::getline(recorded, line);) {
    ++lines;
    EXPECT_NE(line.find(",\"received_at\":\""), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 12);

  FeedProcess replay({"--replay", files[0].string(), "--rate", "0"});
  const auto config = dir.write("replaying.toml", kavrel_config(replay.url(), display));
  PtySession second({KAVREL_BINARY, "--config", config.string()});
  ASSERT_TRUE(replay.wait_for_log("conn 1: sent #12 ")) << replay.log();
  ASSERT_TRUE(second.wait_for_text("alerts (compact)", 10s)) << second.screen_text();
  second.settle(500ms);
  EXPECT_EQ(table_rows(second), first_rows);
  second.type("q");
  EXPECT_EQ(second.wait_exit(5s), 0);
}

}  // namespace
