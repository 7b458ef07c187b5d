// The real program on a pseudo-terminal: the keys that end it, the keys that do
// not, and the terminal it leaves behind.
#include <gtest/gtest.h>

#include <chrono>

#include "pty_session.hpp"
#include "temp_dir.hpp"

using namespace kavrel_test;
using namespace std::chrono;

namespace {

// A WebSocket endpoint on a closed loopback port: the program runs with no data
// and keeps retrying in the background.
constexpr std::string_view config_text = R"([agent]

[connection]
websocket_url = "ws://127.0.0.1:1/api/ws/alerts"

[display]
display_lines = 3
display_mode = "compact"
update_interval_ms = 100
)";

constexpr auto start_timeout = seconds(20);
constexpr auto exit_timeout = seconds(20);

struct Kavrel {
  TempDir dir;
  PtySession session;

  Kavrel() : session({KAVREL_BINARY, "--config", dir.write("kavrel.toml", config_text).string()}, pty_options()) {}

  PtyOptions pty_options() const {
    PtyOptions options;
    options.working_dir = dir.path().string();
    return options;
  }

  // The table is drawn once the main loop runs, and raw mode is on by then.
  void wait_for_table() { ASSERT_TRUE(session.wait_for_text("ALERTS", start_timeout)) << session.screen_text(); }
};

}  // namespace

TEST(KeysEndToEnd, QuitKeysStopTheProgramAndRestoreTheTerminal) {
  struct Case { std::string name; std::string bytes; } cases[] = {
      {"q", "q"}, {"Q", "Q"}, {"Escape", "\x1b"}, {"Ctrl+C", "\x03"}, {"Ctrl+Escape", "\x1b[27;5u"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Kavrel kavrel;
    kavrel.wait_for_table();
    EXPECT_FALSE(same_modes(kavrel.session.modes(), kavrel.session.initial_modes())) << "raw mode is on";
    EXPECT_TRUE(kavrel.session.running());

    kavrel.session.type(c.bytes);
    EXPECT_EQ(kavrel.session.wait_exit(exit_timeout), 0);
    EXPECT_TRUE(kavrel.session.wait_for_text("Kavrel stopped", seconds(2))) << kavrel.session.screen_text();
    EXPECT_TRUE(same_modes(kavrel.session.modes(), kavrel.session.initial_modes()));
    // The table is blanked; the title and legend above it stay.
    const std::string screen = kavrel.session.screen_text();
    EXPECT_EQ(screen.find("ALERTS"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Quality Tiers:"), std::string::npos) << screen;
  }
}

TEST(KeysEndToEnd, OtherKeysDoNothing) {
  struct Case { std::string name; std::string bytes; } cases[] = {
      {"c", "c"}, {"arrow up", "\x1b[A"}, {"arrow down in application mode", "\x1bOB"}, {"Ctrl+arrow", "\x1b[1;5C"},
      {"Alt+c", "\x1b" "c"}, {"Enter", "\r"}};
  Kavrel kavrel;
  kavrel.wait_for_table();
  for (const auto& c : cases) {
    kavrel.session.type(c.bytes);
    kavrel.session.settle(milliseconds(300));
    EXPECT_TRUE(kavrel.session.running()) << c.name;
  }
  const std::string screen = kavrel.session.screen_text();
  EXPECT_NE(screen.find("ALERTS"), std::string::npos) << screen;
  EXPECT_NE(screen.find("0 alerts (compact)"), std::string::npos) << screen;
  kavrel.session.type("q");
  EXPECT_EQ(kavrel.session.wait_exit(exit_timeout), 0);
}

TEST(KeysEndToEnd, TableIsFramedAndColoured) {
  Kavrel kavrel;
  kavrel.wait_for_table();
  kavrel.session.settle(milliseconds(300));
  const auto rows = kavrel.session.screen_rows();
  std::size_t top = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].starts_with("┌─ ALERTS ")) top = i;
  }
  ASSERT_LT(top + 6, rows.size());
  EXPECT_TRUE(rows[top + 1].starts_with("│ (ALRT)      T SYMBOL    PRICE"));
  for (std::size_t i = top + 2; i < top + 5; ++i) EXPECT_EQ(rows[i], "│" + std::string(100, ' ') + "│");
  EXPECT_TRUE(rows[top + 5].starts_with("└")) << rows[top + 5];
  EXPECT_NE(rows[top + 5].find(" alerts (compact) - v0.5.27 (3911ec38) - q "), std::string::npos);
  // The frame is cyan (palette 6), the title bold.
  EXPECT_EQ(kavrel.session.style_at(static_cast<int>(top), 0).foreground, 6);
  std::size_t title = 0;
  while (title < rows.size() && rows[title] != "Kavrel") ++title;
  ASSERT_LT(title, rows.size());
  EXPECT_TRUE(kavrel.session.style_at(static_cast<int>(title), 0).bold);
  kavrel.session.type("q");
  EXPECT_EQ(kavrel.session.wait_exit(exit_timeout), 0);
}
