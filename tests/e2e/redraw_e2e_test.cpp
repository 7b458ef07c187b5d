// The changes-only redraw in the real program on a pseudo-terminal against
// kavrel-feed: the same alerts drawn with redraw = "changes" leave the screen
// that redraw = "full" leaves, cell by cell, for far fewer bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "feed_process.hpp"
#include "pty_session.hpp"
#include "sample_feed.hpp"
#include "temp_dir.hpp"

namespace {

using namespace kavrel_test;
using namespace std::chrono_literals;

const std::string sample_file = sample_feed_file();

struct Drawn {
  std::vector<std::string> text;
  std::vector<std::string> cells;
  std::size_t bytes = 0;
};

// What two runs may not share: the banner's paths and ports, dropped, and the
// footer's clock, its digits masked.
void mask_run(Drawn& drawn) {
  const auto banner_end = std::ranges::find_if(drawn.text, [](const std::string& row) { return row.starts_with("Connection: "); });
  if (banner_end != drawn.text.end()) {
    const auto rows = banner_end - drawn.text.begin() + 1;
    drawn.text.erase(drawn.text.begin(), drawn.text.begin() + rows);
    drawn.cells.erase(drawn.cells.begin(), drawn.cells.begin() + rows);
  }
  static const std::regex clock(R"(\d\d:\d\d:\d\d)");
  static const std::regex digit_cell(R"(\[\d\|)");
  for (std::size_t row = 0; row < drawn.text.size(); ++row) {
    if (!drawn.text[row].starts_with("└")) continue;
    drawn.text[row] = std::regex_replace(drawn.text[row], clock, "hh:mm:ss");
    drawn.cells[row] = std::regex_replace(drawn.cells[row], digit_cell, "[#|");
  }
}

// Runs kavrel on the feed's first `count` messages with these [display] keys,
// optionally resizing the window while they arrive, until all have been sent
// and drawn.
Drawn run_kavrel(const std::string& count, const std::string& display,
                 const std::vector<std::pair<int, int>>& resizes = {}) {
  FeedProcess feed({"--replay", sample_file, "--rate", resizes.empty() ? "0" : "400", "--count", count});
  TempDir dir;
  const auto config = dir.write("kavrel.toml", "[agent]\n[connection]\nwebsocket_url = \"" + feed.url() +
                                                   "\"\n[display]\nupdate_interval_ms = 100\n" + display);
  PtySession kavrel({KAVREL_BINARY, "--config", config.string()}, {.rows = 50, .columns = 120});
  EXPECT_TRUE(kavrel.wait_for_text(" alerts (", 10s)) << kavrel.screen_text();
  for (const auto& [rows, columns] : resizes) {
    kavrel.settle(150ms);
    kavrel.resize(rows, columns);
  }
  EXPECT_TRUE(feed.wait_for_log("conn 1: sent #" + count + " ", 20s)) << feed.log();
  // The last frames, and a tick or two after them.
  kavrel.settle(700ms);
  Drawn drawn{kavrel.screen_rows(), kavrel.screen_cells(), kavrel.bytes_read()};
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(5s), 0);
  mask_run(drawn);
  return drawn;
}

TEST(RedrawEndToEnd, ChangesLeaveTheScreenOfWholeFramesForAFractionOfTheBytes) {
  struct Case {
    std::string name;
    std::string display;
    std::string count;
  };
  const Case cases[] = {
      {"compact", "display_mode = \"compact\"\ndisplay_lines = 20\n", "300"},
      {"standard, the connection shown", "display_lines = 10\nshow_connection = true\n", "300"},
      {"synchronized", "display_lines = 10\nsynchronized_output = true\n", "300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Drawn full = run_kavrel(c.count, c.display + "redraw = \"full\"\n");
    const Drawn changes = run_kavrel(c.count, c.display + "redraw = \"changes\"\n");
    EXPECT_EQ(changes.text, full.text);
    EXPECT_EQ(changes.cells, full.cells);
    EXPECT_LT(changes.bytes * 4, full.bytes) << changes.bytes << " bytes against " << full.bytes;
  }
}

TEST(RedrawEndToEnd, ResizesInTheMiddleOfABurstEndOnTheSameScreen) {
  const std::vector<std::pair<int, int>> resizes = {{30, 110}, {20, 90}, {45, 130}, {16, 120}, {40, 120}};
  // Fitting the terminal, so that each new size draws the screen anew: without
  // it, frames drawn in a window narrower than the table wrap wherever they are.
  for (const std::string display : {"display_mode = \"compact\"\nfit_terminal = true\n", "fit_terminal = true\n"}) {
    SCOPED_TRACE(display);
    const Drawn full = run_kavrel("400", display + "redraw = \"full\"\n", resizes);
    const Drawn changes = run_kavrel("400", display + "redraw = \"changes\"\n", resizes);
    EXPECT_EQ(changes.text, full.text);
    EXPECT_EQ(changes.cells, full.cells);
  }
}

}  // namespace
