// The trader's filters, the watchlist's mark, pause, mute and the footer's
// notices, through the real display: what is drawn, what rings, what is counted.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>

#include "display/alert_display.hpp"
#include "display/text.hpp"
#include "plain_text.hpp"

using namespace kavrel_tui;
using namespace std::chrono;
using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::AlertType;
using quorvane_common::alerts::QualityTier;
using quorvane_common::alerts::TradeRecommendation;

namespace {

const std::string REVERSE = "\x1b[7m", GREEN = "\x1b[92m", RESET = "\x1b[0m";
// The clock's first reading; the footer expected in the tier filter test shows it as 09:08:07.
const system_clock::time_point start = sys_days{2024y / 3 / 15} + 9h + 8min + 7s;

// A row that passes every key of the strictest filter below: price 5 lies within 1 to 20, the
// float of 10 million is under 20 million, the ratio 3 is over 2, and its type and recommendation
// are listed. A case can then change one field and know that this field decided the outcome.
AlertRow row(std::string symbol) {
  AlertRow row;
  row.timestamp = sys_days{2024y / 3 / 15} + 14h + 30min + 5s;
  row.symbol = std::move(symbol);
  row.alert_type = AlertType::HodBreak;
  row.alert_type_code = U'H';
  row.price = 5;
  row.volume_display = "1.2M";
  row.volume_ratio = 3;
  row.tier = QualityTier::A;
  row.tier_display = "A";
  row.float_shares = 10'000'000;
  row.float_display = "10.0M";
  row.recommendation = TradeRecommendation::Take;
  row.company_name = "Company";
  return row;
}

// The same row with `change` applied last, so a case names just the field it is about.
template <class Change>
AlertRow row(std::string symbol, Change change) {
  AlertRow r = row(std::move(symbol));
  change(r);
  return r;
}

// The columns a terminal gives a line: escape sequences and line ends take none.
std::size_t columns_of(std::string_view line) { return display_width(kavrel_test::plain_text(line)); }

// A display that writes into a string and reads its time from `now`, which a test may move
// forward. Members are initialised in the order they are declared, so `out` and `now` must stand
// before `display`. The clock holds a pointer to this object, which must therefore stay where it
// was built.
struct Screen {
  std::ostringstream out;
  system_clock::time_point now = start;
  AlertDisplay display;

  explicit Screen(std::size_t lines = 3, QualityTier min_tier = QualityTier::C)
      : display(config(lines), min_tier, "1.0", out, [this] { return now; }) {}

  // Static because it runs while `display` is still being constructed. Sound is switched on, since
  // the tests look for the bell character in the output.
  static DisplayConfig config(std::size_t lines) {
    DisplayConfig c;
    c.display_mode = DisplayMode::Compact;
    c.display_lines = lines;
    c.audio_alerts = true;
    return c;
  }

  // Returns what was written since the last call and empties the buffer, so a check sees the
  // effect of one step alone.
  std::string take() {
    std::string text = out.str();
    out.str("");
    return text;
  }
  // Older output is dropped first, which leaves exactly one render in the result.
  std::string frame() {
    take();
    display.render();
    return take();
  }
  // The last bottom-left corner starts the footer's line; the colour code in front of it is cut
  // off. Without a drawn frame rfind finds nothing and substr throws.
  std::string footer() {
    const std::string text = frame();
    return text.substr(text.rfind("└"));
  }
};

}  // namespace

TEST(DisplayFilter, RowsAgainstEveryKey) {
  FilterConfig every_key;
  every_key.min_price = 1;
  every_key.max_price = 20;
  every_key.max_float = 20e6;
  every_key.min_volume_ratio = 2;
  every_key.types = {{AlertType::HodBreak, AlertType::Squeeze}};
  every_key.recommendations = {{TradeRecommendation::Take, TradeRecommendation::Caution}};
  // Given in lower case while the row below says MULN, so muting has to ignore case. The watchlist
  // mixes cases for the same reason, and its last entry ends in an escape byte that the display
  // replaces before drawing.
  every_key.mute_symbols = {"muln"};
  every_key.watchlist = {"aapl", "TSLA", "\xE6\xA0\xAA\x1b"};

  FilterConfig watch_only;
  watch_only.watchlist = {"AAPL"};
  watch_only.watchlist_only = true;

  FilterConfig watch_alone;
  watch_alone.watchlist = {"AAPL"};

  // `marked` is looked at for shown rows only; a hidden row has no line to carry the mark.
  struct Case {
    std::string name;
    FilterConfig filter;
    AlertRow row;
    bool shown;
    bool marked;
  } cases[] = {
      {"all keys pass", every_key, row("OKAY"), true, false},
      {"watched, any case", every_key, row("AAPL"), true, true},
      {"watched, row in lower case", every_key, row("tsla"), true, true},
      {"hostile wide symbol, watched", every_key, row("\xE6\xA0\xAA\x1b"), true, true},
      {"price below", every_key, row("LOW", [](AlertRow& r) { r.price = 0.99; }), false, false},
      {"price at the bounds", every_key, row("EDGE", [](AlertRow& r) { r.price = 20; }), true, false},
      {"price above", every_key, row("HIGH", [](AlertRow& r) { r.price = 20.01; }), false, false},
      {"price not a number", every_key, row("NAN", [](AlertRow& r) { r.price = std::nan(""); }), false, false},
      {"float above", every_key, row("BIGF", [](AlertRow& r) { r.float_shares = 20'000'001; }), false, false},
      {"no float passes", every_key, row("NOFL", [](AlertRow& r) { r.float_shares.reset(); }), true, false},
      {"ratio below", every_key, row("SLOW", [](AlertRow& r) { r.volume_ratio = 1.99; }), false, false},
      {"type not listed", every_key, row("LODB", [](AlertRow& r) { r.alert_type = AlertType::LodBreak; }), false, false},
      {"listed type", every_key, row("SQZ", [](AlertRow& r) { r.alert_type = AlertType::Squeeze; }), true, false},
      {"recommendation not listed", every_key,
       row("PASS", [](AlertRow& r) { r.recommendation = TradeRecommendation::Pass; }), false, false},
      {"muted, any case", every_key, row("MULN"), false, false},
      {"watchlist only: watched", watch_only, row("aapl"), true, true},
      {"watchlist only: others hidden", watch_only, row("MSFT"), false, false},
      {"a watchlist alone hides nothing", watch_alone, row("MSFT"), true, false},
      {"no keys", FilterConfig{}, row("LODB", [](AlertRow& r) { r.price = 0.01; }), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.display.set_filter(AlertFilter(c.filter));
    // Anything set_filter wrote is thrown away, so the bell and the emptiness checks below concern
    // add_alert alone.
    screen.take();
    // takes() asks without adding. If it counted as well, a hidden row would make filtered() 2
    // rather than 1 further down.
    EXPECT_EQ(screen.display.takes(c.row), c.shown);
    EXPECT_EQ(screen.display.add_alert(c.row), c.shown);
    const std::string written = screen.take();
    EXPECT_EQ(written.find('\a') != std::string::npos, c.shown) << "the bell rings for shown rows only";
    EXPECT_EQ(written.empty(), !c.shown) << "a hidden row is not drawn";
    EXPECT_EQ(screen.display.alerts().size(), c.shown ? 1u : 0u);
    EXPECT_EQ(screen.display.filtered(), c.shown ? 0u : 1u);
    // The count stands in the footer whenever the filter has a key able to hide rows, even at 0.
    // With no keys, or with a watchlist that merely marks, it is left out.
    const bool hides = AlertFilter(c.filter).hides_any();
    EXPECT_EQ(screen.footer().find(fmt::format(" - {} filtered", c.shown ? 0 : 1)) != std::string::npos, hides);
    if (!c.shown) continue;
    const std::string& lines = screen.display.alerts().entry(0).lines;
    // Read back from the held row rather than from the case, because control characters in a
    // symbol are replaced before it is drawn.
    const std::string symbol_cell = screen.display.alerts()[0].symbol;
    EXPECT_EQ(lines.find(GREEN + REVERSE + symbol_cell) != std::string::npos, c.marked) << lines;
    EXPECT_EQ(lines.find(REVERSE) != std::string::npos, c.marked);
    EXPECT_EQ(columns_of(lines), 102u) << "the mark keeps the row's width";
  }
}

TEST(DisplayFilter, TheTierFilterComesFirstAndIsNotCounted) {
  Screen screen(3, QualityTier::B);
  FilterConfig filter;
  filter.min_price = 10;
  screen.display.set_filter(AlertFilter(filter));
  // This row's price of 5 would fail the price filter too, yet filtered() ends at 1, for CHEAP
  // alone. The tier is thus judged first, and its refusals are not counted. DEAR, at exactly 10,
  // shows that the lower bound is inclusive.
  EXPECT_FALSE(screen.display.add_alert(row("TIERC", [](AlertRow& r) { r.tier = QualityTier::C; })));
  EXPECT_FALSE(screen.display.add_alert(row("CHEAP")));
  EXPECT_TRUE(screen.display.add_alert(row("DEAR", [](AlertRow& r) { r.price = 10; })));
  EXPECT_EQ(screen.display.filtered(), 1u);
  EXPECT_NE(screen.footer().find(" 09:08:07 - 1 alerts (compact) - 1 filtered - v1.0 - q "), std::string::npos);
}

TEST(DisplayFilter, AReloadedWatchlistMarksTheRowsAlreadyHeld) {
  Screen screen;
  screen.display.add_alert(row("AAPL"));
  screen.display.add_alert(row("MSFT"));
  FilterConfig filter;
  filter.watchlist = {"MSFT"};
  // The rows were drawn under no filter, so their stored lines must be made again here. Entry 0 is
  // MSFT, the newer row, and gains the mark; AAPL at entry 1 stays plain.
  screen.display.set_filter(AlertFilter(filter));
  EXPECT_NE(screen.display.alerts().entry(0).lines.find(REVERSE + "MSFT"), std::string::npos);
  EXPECT_EQ(screen.display.alerts().entry(1).lines.find(REVERSE), std::string::npos);
  EXPECT_NE(screen.frame().find(REVERSE + "MSFT"), std::string::npos);
}

TEST(DisplayFilter, PauseKeepsTheTableWhileAlertsAreTakenAndResumeShowsTheNewest) {
  Screen screen(2);
  screen.display.add_alert(row("ONE"));
  screen.display.add_alert(row("TWO"));
  const std::string before = screen.frame();
  screen.display.set_paused(true);
  for (const char* symbol : {"THREE", "FOUR", "FIVE"}) EXPECT_TRUE(screen.display.add_alert(row(symbol)));
  const std::string paused = screen.frame();
  // The frames are compared up to the bottom border. The footer beneath it has to differ, since it
  // counts the three alerts taken during the pause.
  EXPECT_EQ(paused.substr(0, paused.rfind("└")), before.substr(0, before.rfind("└"))) << "the rows stay as they were";
  EXPECT_NE(paused.find("5 alerts (compact) - \x1b[93mpaused, 3 new\x1b[2m - v1.0 - q "), std::string::npos) << paused;

  screen.display.set_paused(false);
  // No render is called between resuming and this take, so the text can only come from set_paused
  // itself. With two lines the newest pair, FIVE above FOUR, replaces ONE and TWO.
  const std::string resumed = screen.take();
  ASSERT_FALSE(resumed.empty()) << "resuming draws at once";
  const auto five = resumed.find("FIVE"), four = resumed.find("FOUR");
  ASSERT_NE(five, std::string::npos);
  EXPECT_LT(five, four);
  EXPECT_EQ(resumed.find("TWO"), std::string::npos);
  EXPECT_EQ(resumed.find("paused"), std::string::npos);
}

TEST(DisplayFilter, MutedNoAlertRings) {
  Screen screen;
  screen.display.set_muted(true);
  // Drops whatever set_muted drew, so the search for the bell covers the alert alone.
  screen.take();
  EXPECT_TRUE(screen.display.add_alert(row("AAPL")));
  EXPECT_EQ(screen.take().find('\a'), std::string::npos);
  EXPECT_NE(screen.footer().find(" - 1 alerts (compact) - muted - v1.0 - q "), std::string::npos);
  screen.display.set_muted(false);
  screen.take();
  screen.display.add_alert(row("AAPL"));
  // Position 0: the bell is written ahead of the frame.
  EXPECT_EQ(screen.take().find('\a'), 0u);
}

TEST(DisplayFilter, ANoticeStaysAFewSecondsAndTheLineKeepsItsWidth) {
  Screen screen;
  FilterConfig filter;
  filter.min_price = 1;
  screen.display.set_filter(AlertFilter(filter));
  screen.display.set_paused(true);
  screen.display.set_muted(true);
  // Longer than the line has room for and ending in a clear-screen sequence, so the text has to be
  // both cut and stripped of its escape.
  screen.display.show_notice("filters kept: line 3, column 9: unknown variant `hod` in `types`, expected one of "
                             "`hod_break`, `lod_break`\x1b[2J",
                             true);
  const std::string footer = screen.footer();
  EXPECT_NE(footer.find("\x1b[93mfilters kept: line 3"), std::string::npos) << footer;
  EXPECT_EQ(footer.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(footer.find(" - v1.0"), std::string::npos) << "the version gives way";
  EXPECT_EQ(columns_of(footer), 102u);

  // The notice's time runs from show_notice to just before notice_duration: one millisecond short
  // it still stands, and at the exact duration it is gone and the version is back.
  screen.now += AlertDisplay::notice_duration - 1ms;
  EXPECT_NE(screen.footer().find("filters kept"), std::string::npos);
  screen.now += 1ms;
  const std::string later = screen.footer();
  EXPECT_EQ(later.find("filters kept"), std::string::npos);
  EXPECT_NE(later.find(" - 0 filtered - \x1b[93mpaused, 0 new\x1b[2m - muted - v1.0 - q "), std::string::npos) << later;
}

TEST(AlertFilter, TheWatchKeyAddsAndRemovesASymbolForTheRun) {
  kavrel_tui::FilterConfig config;
  config.watchlist = {"AAPL"};
  kavrel_tui::AlertFilter filter(config);
  quorvane_common::alerts::AlertRow row;
  row.symbol = "tsla";
  EXPECT_FALSE(filter.judge(row).watched);
  // toggle_watch returns whether the symbol is watched afterwards: true here for the added TSLA,
  // false below for the removed AAPL, which is named in lower case.
  EXPECT_TRUE(filter.toggle_watch("TSLA"));
  EXPECT_TRUE(filter.judge(row).watched) << "matched without regard to case";
  row.symbol = "AAPL";
  EXPECT_TRUE(filter.judge(row).watched);
  EXPECT_FALSE(filter.toggle_watch("aapl"));
  EXPECT_FALSE(filter.judge(row).watched);
}
