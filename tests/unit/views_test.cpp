// The views of display.interactive: which rows a held table shows and which is
// selected as rows arrive and leave, the orders, the search, the detail view's
// text, the help, and the frames the display draws of them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "display/alert_display.hpp"
#include "display/detail_view.hpp"
#include "display/help_text.hpp"
#include "display/table_view.hpp"
#include "display/theme.hpp"
#include "display/text.hpp"
#include "plain_text.hpp"
#include "system_text.hpp"

using namespace kavrel_tui;
using namespace std::chrono;
using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::QualityTier;

namespace {

AlertRow row(std::string symbol, double move = 0, double ratio = 1, QualityTier tier = QualityTier::C) {
  AlertRow r;
  r.timestamp = sys_days{2024y / 3 / 15} + 14h + 30min;
  r.symbol = std::move(symbol);
  r.alert_type_code = U'H';
  r.alert_type_display = "HOD Break";
  r.move_percent = move;
  r.volume_ratio = ratio;
  r.tier = tier;
  r.tier_display = std::string(quorvane_common::alerts::to_string(tier));
  r.volume_display = "1.0M";
  return r;
}

// The symbols the view shows, top first.
std::vector<std::string> shown(const TableView& view, const AlertList& list) {
  std::vector<std::string> symbols;
  for (std::size_t i = 0; i < view.size(list, 0); ++i) symbols.push_back(list.find(*view.serial_at(list, 0, i))->row.symbol);
  return symbols;
}

std::string selected(const TableView& view, const AlertList& list) {
  return view.selected() ? list.find(*view.selected())->row.symbol : "";
}

struct Rows {
  AlertList list;
  TableView view;
  explicit Rows(std::size_t cap) : list(cap) {}
  void add(AlertRow r) {
    list.push_front(std::move(r));
    view.row_added(list, 3);
  }
};

}  // namespace

TEST(TableView, LiveItFollowsTheListAndASelectionHoldsItStill) {
  Rows rows(10);
  for (const char* s : {"A", "B", "C"}) rows.add(row(s));
  EXPECT_TRUE(rows.view.live());
  EXPECT_EQ(shown(rows.view, rows.list), (std::vector<std::string>{"C", "B", "A"}));

  rows.view.move(rows.list, 0, Movement::Down, 3);
  EXPECT_FALSE(rows.view.live());
  EXPECT_EQ(selected(rows.view, rows.list), "C") << "the first press selects the top row";
  rows.add(row("D"));
  rows.add(row("E"));
  EXPECT_EQ(shown(rows.view, rows.list), (std::vector<std::string>{"C", "B", "A"})) << "held";
  EXPECT_EQ(rows.view.new_rows(), 2u);
  rows.view.move(rows.list, 0, Movement::Down, 3);
  EXPECT_EQ(selected(rows.view, rows.list), "B");
  rows.view.move(rows.list, 0, Movement::Oldest, 3);
  EXPECT_EQ(selected(rows.view, rows.list), "A");
  rows.view.move(rows.list, 0, Movement::Down, 3);
  EXPECT_EQ(selected(rows.view, rows.list), "A") << "the last row stays the last";

  rows.view.go_live();
  EXPECT_TRUE(rows.view.live());
  EXPECT_FALSE(rows.view.selected());
  EXPECT_EQ(shown(rows.view, rows.list).front(), "E");
}

TEST(TableView, PagesScrollTheBoxAndKeepTheSelectionInside) {
  Rows rows(100);
  for (int i = 0; i < 20; ++i) rows.add(row(std::to_string(i)));
  rows.view.move(rows.list, 0, Movement::PageDown, 3);
  EXPECT_EQ(selected(rows.view, rows.list), "16") << "selects the top row, then a page down";
  EXPECT_EQ(rows.view.top(), 1u);
  rows.view.move(rows.list, 0, Movement::Oldest, 3);
  EXPECT_EQ(selected(rows.view, rows.list), "0");
  EXPECT_EQ(rows.view.top(), 17u);
  rows.view.move(rows.list, 0, Movement::PageUp, 3);
  EXPECT_EQ(selected(rows.view, rows.list), "3");
  EXPECT_EQ(rows.view.top(), 16u);
  rows.view.move(rows.list, 0, Movement::Down, 3);
  EXPECT_EQ(selected(rows.view, rows.list), "2");
  EXPECT_EQ(rows.view.top(), 16u) << "the selection moves inside the box first";
}

TEST(TableView, ASelectedRowThatLeavesTheListMovesTheSelectionToTheOldestKept) {
  Rows rows(3);
  for (const char* s : {"A", "B", "C"}) rows.add(row(s));
  rows.view.move(rows.list, 0, Movement::Oldest, 3);
  ASSERT_EQ(selected(rows.view, rows.list), "A");
  rows.add(row("D"));
  EXPECT_EQ(selected(rows.view, rows.list), "B");
  EXPECT_FALSE(rows.view.live());
  for (const char* s : {"E", "F", "G"}) rows.add(row(s));
  EXPECT_EQ(selected(rows.view, rows.list), "E");
  EXPECT_EQ(shown(rows.view, rows.list), (std::vector<std::string>{"G", "F", "E"}));
  EXPECT_EQ(rows.view.new_rows(), 4u) << "the count goes on";
}

TEST(TableView, OrdersAreStableAndTheSearchShowsOneSymbol) {
  Rows rows(10);
  rows.add(row("A", 1.0, 5, QualityTier::B));
  rows.add(row("B", 9.0, 2, QualityTier::A));
  rows.add(row("C", 5.0, 9, QualityTier::B));
  rows.add(row("a", 2.0, 1, QualityTier::C));
  struct Case { RowOrder order; std::vector<std::string> symbols; } cases[] = {
      {RowOrder::Move, {"B", "C", "a", "A"}},
      {RowOrder::Volume, {"C", "A", "B", "a"}},
      {RowOrder::Tier, {"B", "C", "A", "a"}},  // newest first within a tier
      {RowOrder::Newest, {"a", "C", "B", "A"}},
  };
  for (const auto& c : cases) {
    rows.view.cycle_order(rows.list, 0);
    EXPECT_EQ(rows.view.order(), c.order);
    EXPECT_EQ(shown(rows.view, rows.list), c.symbols) << order_name(c.order);
    EXPECT_FALSE(rows.view.live()) << "no order reshuffles under the eye";
  }
  rows.view.find(rows.list, 0, "A");
  EXPECT_EQ(shown(rows.view, rows.list), (std::vector<std::string>{"a", "A"}));
  rows.add(row("A"));
  EXPECT_EQ(shown(rows.view, rows.list).size(), 2u) << "held";
  rows.view.find(rows.list, 0, "");
  EXPECT_TRUE(rows.view.live());
  EXPECT_EQ(shown(rows.view, rows.list).size(), 5u);
}

TEST(DetailView, ShowsEveryMemberWithAValueWrappedToTheWidth) {
  kavrel_test::use_time_zone("UTC0");
  AlertRow r = row("BBAI", 3.456, 3.46, QualityTier::A);
  r.reasoning = {"Volume 9.0x average", std::string(150, 'x')};
  r.confidence_score = 0.35;
  r.historical_win_rate = 0.504;
  r.sample_size = 335;
  r.short_percent = 14.8;
  r.market_cap_display = "$504M";
  r.break_count = 2;
  r.latest_news_ts = "2024-03-15T14:25:00+00:00";
  r.news_headline = "Headline";
  r.has_breaking_news = true;
  r.reasoning.push_back("bell\x07 inside");
  quorvane_common::alerts::NewsContext news;
  news.symbol = "BBAI";
  news.articles.push_back({"Benzinga", "1", "Contract win", sys_days{2024y / 3 / 15} + 14h + 20min, {"contract"}});
  const auto lines = detail_lines(r, &news, true, 99, make_theme());
  std::string text;
  for (const auto& line : lines) {
    const std::string plain = kavrel_test::plain_text(line);
    EXPECT_LE(display_width(plain), 99u) << plain;
    EXPECT_EQ(plain.find('\x07'), std::string::npos) << "peer text is printable";
    text += plain + "\n";
  }
  for (const char* part : {"Recommendation  PASS", "confidence 35%, won 50.4% of 335 similar setups",
                           "Reasoning       - Volume 9.0x average", "Breaks          2", "Short interest  14.80%",
                           "Market cap      $504M", "News time       14:25:00", "on the watchlist",
                           "Articles        Benzinga 14:20:00 Contract win [contract]"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_EQ(text.find("Company"), std::string::npos) << "absent members are left out\n" << text;
  EXPECT_NE(text.find("\n" + std::string(16, ' ') + std::string(83, 'x') + "\n" + std::string(16, ' ') +
                      std::string(67, 'x') + "\n"),
            std::string::npos)
      << "a long word is cut at the edge and goes on under its label\n" << text;
}

TEST(DetailView, WrapsBetweenWords) {
  EXPECT_EQ(wrap_text("one two three", 7), (std::vector<std::string>{"one two", "three"}));
  EXPECT_EQ(wrap_text("", 7), (std::vector<std::string>{""}));
  EXPECT_EQ(wrap_text("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
}

TEST(HelpText, ListsTheQuitKeysFirstAndFitsTheWidth) {
  for (const HelpFor view : {HelpFor::Table, HelpFor::Detail}) {
    for (const std::size_t width : {99u, 60u}) {
      const auto lines = help_lines(view, width, make_theme());
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines[0].find("q Q Esc ^C"), std::string::npos) << lines[0];
      for (const auto& line : lines) EXPECT_LE(display_width(kavrel_test::plain_text(line)), width) << line;
    }
  }
}

namespace {

DisplayConfig interactive_config(std::size_t lines, std::size_t max_alerts = 100) {
  DisplayConfig c;
  c.display_mode = DisplayMode::Compact;
  c.display_lines = lines;
  c.max_alerts = max_alerts;
  c.audio_alerts = false;
  c.interactive = true;
  return c;
}

struct Screen {
  std::ostringstream out;
  AlertDisplay display;
  explicit Screen(DisplayConfig config)
      : display(config, QualityTier::C, "1", out, [] { return sys_days{2024y / 3 / 15} + 9h; }) {}
  std::string take() {
    std::string text = out.str();
    out.str("");
    return text;
  }
};

// The frame's content lines: between the column header and the footer.
std::vector<std::string> content(const std::string& frame) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = frame.find('\n'); end != std::string::npos; end = frame.find('\n', start)) {
    lines.push_back(frame.substr(start, end - start));
    start = end + 1;
  }
  return std::vector<std::string>(lines.begin() + 3, lines.end() - 1);
}

}  // namespace

TEST(InteractiveDisplay, TheSelectedRowIsHighlightedWholeAndKeepsItsWidthAndColours) {
  kavrel_test::use_time_zone("UTC0");
  Screen screen(interactive_config(3));
  screen.display.add_alert(row("AAA", 1, 1, QualityTier::A));
  screen.display.add_alert(row("BBB", 1, 1, QualityTier::B));
  screen.take();
  screen.display.render();
  const auto plain = content(screen.take());
  screen.display.move_selection(Movement::Down);
  const auto frame = screen.take();
  const auto lines = content(frame);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\x1b[0m\x1b[7m"), std::string::npos) << "the highlight is taken up after each reset";
  EXPECT_NE(lines[0].find("\xE2\x96\xB6\x1b[7m"), std::string::npos) << "the marker stands after the bar";
  EXPECT_NE(lines[0].find("\x1b[93mBBB"), std::string::npos) << "the tier colour stays";
  EXPECT_EQ(lines[1], plain[1]) << "other rows are drawn as before";
  EXPECT_EQ(display_width(kavrel_test::plain_text(lines[0])), display_width(kavrel_test::plain_text(plain[0])));
  EXPECT_NE(frame.find("0 new"), std::string::npos);
  EXPECT_NE(frame.find(" - ? help "), std::string::npos);
}

// The frame's footer line: the one that counts the alerts.
std::string footer_of(const std::string& frame) {
  const std::size_t count = frame.rfind(" alerts (");
  if (count == std::string::npos) return "";
  const std::size_t start = frame.rfind('\n', count) + 1;
  return frame.substr(start, frame.find('\n', count) - start);
}

// Paused or held, the footer's count of new rows changes with every alert and is
// written over in the footer line: it must read as a footer built anew would, also
// where the count gains a digit and the line's padding changes.
TEST(InteractiveDisplay, TheFootersCountOfNewRowsReadsAsAFooterBuiltAnew) {
  kavrel_test::use_time_zone("UTC0");
  const struct {
    const char* name;
    void (*hold)(AlertDisplay&);
    const char* count;  // in the caution colour
  } cases[] = {
      {"paused", [](AlertDisplay& d) { d.set_paused(true); }, "{}paused, {} new"},
      {"selected", [](AlertDisplay& d) { d.move_selection(Movement::Down); }, "{}{} new"},
      {"paused and selected",
       [](AlertDisplay& d) {
         d.set_paused(true);
         d.move_selection(Movement::Down);
       },
       "{}{} new"},
      {"detail view",
       [](AlertDisplay& d) {
         d.move_selection(Movement::Down);
         d.open_detail();
       },
       "{}{} new"},
  };
  for (const auto& c : cases) {
    // A full list of 5: every alert pushes the oldest row out, a selected one too.
    Screen screen(interactive_config(3, 5));
    for (int i = 0; i < 5; ++i) screen.display.add_alert(row(fmt::format("S{}", i)));
    c.hold(screen.display);
    for (int i = 1; i <= 105; ++i) {
      screen.take();
      screen.display.add_alert(row(fmt::format("N{}", i)));
      const std::string updated = footer_of(screen.take());
      // Muting and back builds the footer anew and draws it.
      screen.display.set_muted(true);
      screen.display.set_muted(false);
      const std::string built = footer_of(screen.take());
      ASSERT_NE(updated.find(fmt::format(fmt::runtime(c.count), screen.display.theme().caution, i)), std::string::npos) << c.name << ": " << updated;
      ASSERT_EQ(updated, built) << c.name << " after " << i << " alerts";
    }
  }
}

TEST(InteractiveDisplay, TheDetailAndHelpViewsStandInTheRowsPlaceAndScroll) {
  kavrel_test::use_time_zone("UTC0");
  Screen screen(interactive_config(3));
  AlertRow r = row("AAA");
  r.reasoning = {"first reason", "second reason", "third reason"};
  screen.display.add_alert(r);
  screen.display.move_selection(Movement::Down);
  screen.display.open_detail();
  screen.take();
  screen.display.render();
  auto lines = content(screen.take());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Recommendation"), std::string::npos) << lines[0];
  ASSERT_TRUE(screen.display.view_scrolls());
  screen.display.scroll_view(Movement::PageDown);
  lines = content(screen.take());
  EXPECT_NE(lines[0].find("second reason"), std::string::npos) << lines[0];
  screen.display.add_alert(row("NEW"));
  lines = content(screen.take());
  EXPECT_NE(lines[0].find("second reason"), std::string::npos) << "an alert changes nothing in the view";

  screen.display.show_help();
  lines = content(screen.take());
  EXPECT_NE(lines[0].find("q Q Esc ^C"), std::string::npos) << lines[0];
  screen.display.close_view();
  EXPECT_EQ(screen.display.screen(), AlertDisplay::Screen::Detail) << "the help goes back where it came from";
  screen.display.close_view();
  EXPECT_EQ(screen.display.screen(), AlertDisplay::Screen::Table);
  EXPECT_EQ(screen.display.selected()->row.symbol, "AAA");
}

TEST(InteractiveDisplay, ThePromptTakesASymbolAndTheFooterSummarisesTheSearch) {
  kavrel_test::use_time_zone("UTC0");
  Screen screen(interactive_config(3));
  for (int i = 0; i < 3; ++i) {
    AlertRow r = row(i == 1 ? "CCC" : "BBAI");
    r.timestamp = sys_days{2024y / 3 / 15} + 9h + 31min + std::chrono::minutes(i * 10);
    screen.display.add_alert(r);
  }
  screen.display.open_prompt();
  for (const char32_t c : {U'b', U'b', U';', U'a', U'i'}) screen.display.prompt_type(c);
  EXPECT_NE(screen.take().find("find: BBAI_"), std::string::npos) << "upper case, and only a symbol's characters";
  screen.display.prompt_enter();
  const std::string frame = screen.take();
  EXPECT_NE(frame.find("BBAI: 2 alerts, 09:31:00\xE2\x80\x93" "09:51:00"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("CCC"), std::string::npos) << frame;
}

TEST(InteractiveDisplay, CopyWritesOsc52AndWatchMarksTheSymbolsRows) {
  Screen screen(interactive_config(3));
  screen.display.copy_to_clipboard("BBAI");
  EXPECT_EQ(screen.take(), "\x1b]52;c;QkJBSQ==\a");
  screen.display.copy_to_clipboard("AB");
  EXPECT_EQ(screen.take(), "\x1b]52;c;QUI=\a");
  screen.display.add_alert(row("WWW"));
  screen.display.add_alert(row("XXX"));
  screen.display.move_selection(Movement::Oldest);
  screen.display.toggle_watch();
  EXPECT_TRUE(screen.display.alerts().entry(1).watched);
  EXPECT_FALSE(screen.display.alerts().entry(0).watched);
  screen.display.toggle_watch();
  EXPECT_FALSE(screen.display.alerts().entry(1).watched);
}

// Enter and w (as o and y) with no row selected say the same thing.
TEST(InteractiveDisplay, KeysForTheSelectedRowSayHowToSelectOneWhenNoneIs) {
  const std::function<void(AlertDisplay&)> keys[] = {[](AlertDisplay& display) { display.open_detail(); },
                                                      [](AlertDisplay& display) { display.toggle_watch(); },
                                                      [](AlertDisplay& display) { display.show_nothing_selected(); }};
  for (const auto& key : keys) {
    Screen screen(interactive_config(3));
    screen.display.add_alert(row("WWW"));
    key(screen.display);
    screen.take();
    screen.display.render();
    EXPECT_NE(screen.take().find("select a row first (\xE2\x86\x93 or j)"), std::string::npos);
    EXPECT_EQ(screen.display.screen(), AlertDisplay::Screen::Table);
    EXPECT_FALSE(screen.display.alerts().entry(0).watched);
  }
}

TEST(InteractiveDisplay, AWindowMadeLowerKeepsTheSelectedRowInSight) {
  kavrel_test::use_time_zone("UTC0");
  DisplayConfig config = interactive_config(6);
  config.fit_terminal = true;
  Screen screen(config);
  screen.display.resize({40, 120});
  screen.display.print_header();
  for (int i = 0; i < 30; ++i) screen.display.add_alert(row(fmt::format("S{:02}", i)));
  for (int i = 0; i < 12; ++i) screen.display.move_selection(Movement::Down);
  ASSERT_EQ(screen.display.selected()->row.symbol, "S18");
  screen.display.resize({12, 120});
  screen.take();
  screen.display.render();
  const std::string frame = screen.take();
  EXPECT_NE(frame.find("\xE2\x96\xB6"), std::string::npos) << frame;
  EXPECT_NE(frame.find("S18"), std::string::npos) << frame;
}

TEST(InteractiveDisplay, TheSelectionTakesItsStyleAndMarkerFromTheTheme) {
  kavrel_test::use_time_zone("UTC0");
  DisplayConfig config = interactive_config(3);
  config.ascii = true;
  config.display_mode = DisplayMode::Standard;
  Screen screen(config);
  screen.display.add_alert(row("AAA"));
  screen.take();
  screen.display.move_selection(Movement::Down);
  const auto lines = content(screen.take());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("|\x1b[0m>\x1b[7m"), std::string::npos) << "the ASCII bar, then its marker" << lines[0];
  EXPECT_NE(lines[1].find("|\x1b[0m \x1b[7m"), std::string::npos) << "the detail line is highlighted too" << lines[1];
  EXPECT_EQ(lines[0].find("\xE2\x94\x82"), std::string::npos) << "no box-drawing bar";
}

TEST(InteractiveDisplay, TheDetailViewKeepsItsAlertWhenABurstPushesItOutOfTheList) {
  kavrel_test::use_time_zone("UTC0");
  Screen screen(interactive_config(3, 3));
  AlertRow read = row("READ");
  read.reasoning = {"the reason being read"};
  screen.display.add_alert(read);
  screen.display.move_selection(Movement::Down);
  screen.display.open_detail();
  for (const char* symbol : {"B1", "B2", "B3", "B4"}) screen.display.add_alert(row(symbol));
  const std::string frame = screen.take();
  EXPECT_NE(frame.rfind("the reason being read"), std::string::npos);
  EXPECT_EQ(screen.display.selected()->row.symbol, "READ") << "o, y and w act on the alert being read";
  screen.display.close_view();
  EXPECT_EQ(screen.display.selected()->row.symbol, "B2") << "back in the table, the oldest kept is selected";
}
