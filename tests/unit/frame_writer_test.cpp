// The changes-only redraw against the whole frames it stands for: the same
// display driven twice, each output fed to its own terminal emulator, the two
// screens equal cell by cell (and the cursor in the same place) after every frame.
#include "display/alert_display.hpp"
#include "display/frame_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "system_text.hpp"
#include "vt_screen.hpp"

using namespace kavrel_tui;
using namespace kavrel_test;
using namespace std::chrono;
using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::AlertType;
using quorvane_common::alerts::QualityTier;

namespace {

constexpr std::string_view version = "0.5.27 (3911ec38)";
// Starts a quarter of a second past a whole one and never comes from the machine, so what the
// clock shows depends on the steps alone.
const system_clock::time_point start_time = sys_days{2024y / 3 / 15} + 9h + 8min + 7s + 250ms;

// Bytes written before raw mode go through the terminal's output processing:
// each line feed becomes a carriage return and a line feed.
std::string cooked(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // A "\r\n" already in the bytes comes out as "\r\r\n", which is harmless: the second carriage
    // return finds the cursor in the first column.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One display as a program would run it: its output and the terminal that shows it.
struct Run {
  // The display is constructed on this stream, so the stream has to be declared first: members are
  // initialised in the order of their declaration and destroyed in the reverse order.
  std::ostringstream out;
  AlertDisplay display;
  VtScreen terminal;
  std::size_t bytes = 0;

  // The clock holds a reference to now, so the caller's time point must outlive the run, and
  // changing it moves the display's clock at once.
  Run(const DisplayConfig& config, const system_clock::time_point& now, TerminalSize size)
      : display(config, QualityTier::C, version, out, [&now] { return now; }),
        terminal(static_cast<int>(size.rows), static_cast<int>(size.columns)) {}

  // Feeds what the display wrote since the last call, as the main loop sends
  // it once the inputs already due are taken.
  void show(bool before_raw_mode = false) {
    // Changes may be held back until they are asked for; without this call the stream could still
    // be empty here and the terminal a frame behind.
    display.send_output();
    const std::string written = out.str();
    // Emptied so that the next call feeds only newer bytes; otherwise old cursor movements would
    // be played again.
    out.str("");
    // Counted before the carriage returns of cooked() are added, so the total is what the display
    // itself wrote, header included.
    bytes += written.size();
    terminal.feed(before_raw_mode ? cooked(written) : written);
  }
};

// A pair of runs that differ only in the redraw, driven by the same steps.
class Twins {
 public:
  // The config is a copy, so its redraw can be switched between the two constructions while
  // everything else stays equal. The lines above go straight to the terminal with their own
  // "\r\n"; with 80 of them on 40 rows the screen has scrolled before the header comes. The header
  // is shown as output from before raw mode, the later frames are not.
  Twins(DisplayConfig config, TerminalSize size, std::size_t lines_above) : size_(size) {
    config.redraw = Redraw::Full;
    full_.emplace(config, now_, size);
    config.redraw = Redraw::Changes;
    changes_.emplace(config, now_, size);
    for (Run* run : runs()) {
      // What the shell showed before: the block may end at the bottom, the screen scrolled.
      for (std::size_t i = 0; i < lines_above; ++i) run->terminal.feed(fmt::format("$ line {}\r\n", i));
      run->display.resize(size);
      run->display.print_header();
      run->show(true);
    }
  }

  // Calls apply once for each run, the full one first. It must do the same both times: a random
  // draw or a toggled flag inside it would give the two displays different input, so callers
  // settle such values beforehand.
  template <class Step>
  void step(Step&& apply) {
    for (Run* run : runs()) {
      apply(run->display);
      run->show();
    }
  }

  void resize(TerminalSize size) {
    size_ = size;
    for (Run* run : runs()) {
      // The terminal changes before its display, so that whatever the display writes in answer
      // lands on a screen of the new size.
      run->terminal.resize(static_cast<int>(size.rows), static_cast<int>(size.columns));
      run->display.resize(size);
      run->show();
    }
  }

  // Moves the clock both displays read, without drawing; the new time shows only once a later step
  // makes them draw.
  void advance(milliseconds by) { now_ += by; }

  ::testing::AssertionResult same_screens() const {
    if (full_->terminal.cells() == changes_->terminal.cells() && full_->terminal.cursor() == changes_->terminal.cursor())
      return ::testing::AssertionSuccess();
    const auto [full_row, full_column] = full_->terminal.cursor();
    const auto [row, column] = changes_->terminal.cursor();
    auto failure = ::testing::AssertionFailure();
    failure << "full frames, cursor " << full_row << "," << full_column << ":\n"
            << full_->terminal.text() << "changes, cursor " << row << "," << column << ":\n"
            << changes_->terminal.text();
    // The rows can be compared by one index because both terminals start with the same size and
    // are resized together. If only the cursors differ, the loop finds no row, and the positions
    // printed above are the whole explanation.
    const auto full_cells = full_->terminal.cells();
    const auto cells = changes_->terminal.cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i] != full_cells[i]) {
        failure << "first different row " << i << ":\n" << full_cells[i] << "\n" << cells[i];
        break;
      }
    }
    return failure;
  }

  std::size_t full_bytes() const { return full_->bytes; }
  std::size_t changes_bytes() const { return changes_->bytes; }
  TerminalSize size() const { return size_; }

 private:
  // Valid only once both optionals are filled, which is why the constructor calls it after the
  // second emplace.
  std::array<Run*, 2> runs() { return {&*full_, &*changes_}; }

  // Both runs' clocks refer to this member. It is declared before them so that it outlives them,
  // and a copied or moved Twins would still have its clocks reading the old object's time.
  system_clock::time_point now_ = start_time;
  TerminalSize size_;
  std::optional<Run> full_;
  std::optional<Run> changes_;
};

// A frame line as the display draws it, long enough that moving it beats rewriting it.
std::string line(std::string_view text) { return fmt::format("\r\x1b[K{:<60}\x1b[0m\n", text); }

// The last text ends in a line feed too, so after n lines the cursor stands n rows below the first
// of them. The expected "\x1b[5A" before a whole frame of five lines comes from that.
std::string frame(std::initializer_list<std::string_view> texts) {
  std::string lines;
  for (const auto text : texts) lines += line(text);
  return lines;
}

struct Writer {
  std::ostringstream out;
  FrameWriter writer;

  explicit Writer(Redraw redraw = Redraw::Changes, bool synchronized = false) : writer(out, redraw, synchronized) {}

  // Returns the bytes of this one draw: the stream is emptied first, and send_held() brings out
  // changes that would otherwise wait in the writer. The frame is a copy, so the caller's text
  // stays as it was for the comparison.
  std::string draw(std::string lines) {
    out.str("");
    writer.draw(lines);
    writer.send_held();
    return out.str();
  }
};

// Compares exact bytes, not just the resulting picture, so a correct but longer way of drawing
// fails here as well. Rows are counted from the cursor, which rests one row below the footer.
TEST(FrameWriter, SendsOnlyTheDifferenceAndLeavesTheCursorWhereTheWholeFrameWould) {
  const std::string shown = frame({"new", "one", "two", "three", "footer 1"});
  struct Case {
    std::string name;
    std::string next;
    // "\x1b" "7" saves the cursor and "\x1b" "8" restores it, needed when the last line written is
    // not the footer. The literals are split because a hex escape takes in every hex digit after
    // it, so "\x1b7" would be one character.
    std::string written;
  };
  // With a new line in front, the cursor starts on row 6. Up 2 is row 4, "three", which is
  // deleted, so the footer rises to row 4. Up 3 is row 1, where an inserted line pushes the rest
  // down and the footer back to row 5. Writing "newer" ends on row 2, and 3 down is row 5 for the
  // new footer, whose line feed returns the cursor to row 6. Deleting before inserting keeps the
  // rows below the block in place.
  const Case cases[] = {
      {"the same frame", shown, ""},
      {"only the last line (the clock)", frame({"new", "one", "two", "three", "footer 2"}),
       "\x1b[1A" + line("footer 2")},
      {"a line in the middle", frame({"new", "one", "TWO", "three", "footer 1"}),
       "\x1b" "7" "\x1b[3A" + line("TWO") + "\x1b" "8"},
      {"a new line in front, the last one gone", frame({"newer", "new", "one", "two", "footer 2"}),
       "\x1b[0m\x1b[2A\x1b[1M\x1b[3A\x1b[1L" + line("newer") + "\x1b[3B" + line("footer 2")},
      {"the first line gone, a new one at the end", frame({"one", "two", "three", "four", "footer 1"}),
       "\x1b" "7" "\x1b[0m\x1b[5A\x1b[1M\x1b[3B\x1b[1L" + line("four") + "\x1b" "8"},
      {"a line more: the whole frame", frame({"new", "one", "two", "three", "four", "footer 1"}),
       "\x1b[6A" + frame({"new", "one", "two", "three", "four", "footer 1"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new writer for every case, so that none starts from the frame the case before it left.
    Writer writer;
    EXPECT_EQ(writer.draw(shown), "\x1b[5A" + shown);  // nothing known yet
    EXPECT_EQ(writer.draw(c.next), c.written);
  }
}

// The two frames differ only in the footer, so a writer that trusted the screen would send
// "\x1b[1A" and one line. Getting the whole frame shows that the step before or between them took
// that trust away.
TEST(FrameWriter, WritesTheWholeFrameWhenItCannotBeSureOfTheScreen) {
  const std::string shown = frame({"one", "two", "footer 1"});
  const std::string next = frame({"one", "two", "footer 2"});
  const std::string whole = "\x1b[3A" + next;
  struct Case {
    std::string name;
    std::function<void(FrameWriter&)> before;  // before the shown frame
    std::function<void(FrameWriter&)> after;   // between it and the next
  };
  const auto nothing = [](FrameWriter&) {};
  // The sizes are rows, then columns. Lines are padded to 60 columns, so at 59 they would wrap and
  // a line would no longer be one row. On 3 rows the line feed after the third line scrolls the
  // first one away, where moving up cannot reach it.
  const Case cases[] = {
      {"told to forget it", nothing, [](FrameWriter& writer) { writer.forget(); }},
      {"after other bytes", nothing, [](FrameWriter& writer) { writer.write("\x1b[H\x1b[2J"); }},
      {"a new terminal size", nothing, [](FrameWriter& writer) { writer.set_terminal_size({40, 120}); }},
      {"a terminal narrower than the lines", [](FrameWriter& writer) { writer.set_terminal_size({40, 59}); }, nothing},
      {"a terminal as tall as the block", [](FrameWriter& writer) { writer.set_terminal_size({3, 120}); }, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer writer;
    c.before(writer.writer);
    writer.draw(shown);
    c.after(writer.writer);
    EXPECT_EQ(writer.draw(next), whole);
  }
  // A line as wide as the terminal fits it.
  Writer writer;
  // The smallest size that still allows changes: 60 columns for the padded lines, and 4 rows for
  // three lines and the row the cursor rests on.
  writer.writer.set_terminal_size({4, 60});
  writer.draw(shown);
  EXPECT_EQ(writer.draw(next), "\x1b[1A" + line("footer 2"));
}

// Synchronized output puts "\x1b[?2026h" and "\x1b[?2026l" around what is sent, so a terminal that
// knows the mode shows it in one go. The pair goes around whole frames, changes and other bytes
// alike, but is not sent around nothing.
TEST(FrameWriter, FullRedrawAndSynchronizedOutput) {
  const std::string shown = frame({"one", "two", "footer 1"});
  const std::string next = frame({"one", "two", "footer 2"});
  Writer full(Redraw::Full);
  full.draw(shown);
  EXPECT_EQ(full.draw(next), "\x1b[3A" + next);
  Writer synchronized_full(Redraw::Full, true);
  EXPECT_EQ(synchronized_full.draw(next), "\x1b[?2026h\x1b[3A" + next + "\x1b[?2026l");
  Writer synchronized(Redraw::Changes, true);
  EXPECT_EQ(synchronized.draw(shown), "\x1b[?2026h\x1b[3A" + shown + "\x1b[?2026l");
  EXPECT_EQ(synchronized.draw(next), "\x1b[?2026h\x1b[1A" + line("footer 2") + "\x1b[?2026l");
  EXPECT_EQ(synchronized.draw(next), "");  // nothing to show, nothing sent
  synchronized.out.str("");
  // Called on the writer itself, without send_held(): other bytes go out at once and get a pair of
  // their own.
  synchronized.writer.write("text");
  EXPECT_EQ(synchronized.out.str(), "\x1b[?2026htext\x1b[?2026l");
}

// The same frames are sent one by one through one writer and held together by another. The bytes
// have to be equal, so held changes are neither merged nor reordered, even where a later frame
// overwrites an earlier one.
TEST(FrameWriter, HoldsTheChangesUntilSentInTheirOrderAndSendsAWholeFrameAtOnce) {
  const std::string shown = frame({"one", "two", "footer 1"});
  const std::vector<std::string> next = {frame({"one", "two", "footer 2"}), frame({"zero", "one", "footer 2"}),
                                         frame({"zero", "one", "footer 3"})};
  // Sent after every call, as a quiet feed has it.
  Writer each;
  std::string expected = each.draw(shown);
  for (const auto& lines : next) expected += each.draw(lines);
  // The bell does not go through the helper's draw(), which empties the stream, so that is done by
  // hand here; otherwise the last frame would be counted twice.
  each.out.str("");
  each.writer.pass_through("\a");
  each.writer.send_held();
  expected += each.out.str();

  Writer held;
  for (const auto& lines : {shown, next[0], next[1], next[2]}) {
    // The list's elements are const, so every draw gets a copy of its own.
    std::string frame_bytes = lines;
    held.writer.draw(frame_bytes);
  }
  held.writer.pass_through("\a");
  // Even the first, whole frame is still held: three lines of 69 bytes and the 4 bytes of
  // "\x1b[3A" make only 211.
  EXPECT_EQ(held.out.str(), "");
  EXPECT_TRUE(held.writer.holds_output());
  held.writer.send_held();
  EXPECT_EQ(held.out.str(), expected);
  EXPECT_FALSE(held.writer.holds_output());

  // Other bytes go at once, behind what is held; so does a whole frame of some kilobytes.
  held.out.str("");
  // Only the footer differs from the last frame, and only the footer is sent below. The writer
  // therefore still knows the screen after pass_through(), whereas write() makes it forget.
  std::string changed = next[1];
  held.writer.draw(changed);
  held.writer.write("\x1b[2J");
  EXPECT_EQ(held.out.str(), "\x1b[1A" + line("footer 2") + "\x1b[2J");
  // 70 lines of 69 bytes and 5 for "\x1b[70A" make 4835 bytes, enough to go out without
  // send_held().
  std::vector<std::string_view> texts(70, "row");
  std::string tall;
  for (const auto text : texts) tall += line(text);
  held.out.str("");
  std::string tall_frame = tall;
  held.writer.draw(tall_frame);
  EXPECT_EQ(held.out.str(), "\x1b[70A" + tall);

  // With "full" nothing is held.
  Writer full(Redraw::Full);
  std::string whole = shown;
  full.writer.draw(whole);
  EXPECT_EQ(full.out.str(), "\x1b[3A" + shown);
  EXPECT_FALSE(full.writer.holds_output());
}

// Symbols and names, some of them wide East Asian text, an emoji, a combining mark.
constexpr std::array<std::string_view, 8> symbols = {"AAPL", "TSLA", "株式", "NVDA", "ＡＢＣ", "GME", "7203", "BRK.B"};
// Bytes, characters and columns differ here: トヨタ自動車株式会社 is 30 bytes, 10 characters and 20 columns.
// Counting one as another would cut or pad a cell wrongly.
constexpr std::array<std::string_view, 6> companies = {"Apple Inc.", "トヨタ自動車株式会社", "腾讯控股有限公司",
                                                       "Cafe\xCC\x81 Rocket \xF0\x9F\x9A\x80", "Tesla, Inc.", "GameStop"};

// Everything random in a run comes from the one generator it refers to, which must outlive it. An
// added, removed or reordered draw changes all that follows for the same seed.
class RowMaker {
 public:
  explicit RowMaker(std::minstd_rand& random) : random_(random) {}

  template <class Values>
  auto pick(const Values& values) {
    // The values must not be empty: with a size of 0 the range would be 0 to -1, which the
    // distribution does not allow.
    return values[static_cast<std::size_t>(number(0, static_cast<int>(values.size()) - 1))];
  }
  // Both ends are included, so number(0, 1) is a coin toss and number(0, 2) is non-zero two times
  // in three.
  int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  AlertRow make(system_clock::time_point now) {
    AlertRow row;
    row.timestamp = time_point_cast<system_clock::duration>(now);
    row.symbol = std::string(pick(symbols));
    constexpr std::array types = {AlertType::HodBreak,      AlertType::LodBreak, AlertType::VolumeAcceleration,
                                  AlertType::TopReversal,   AlertType::BottomReversal, AlertType::Squeeze,
                                  AlertType::MicroSqueeze};
    const auto type = static_cast<std::size_t>(number(0, static_cast<int>(types.size()) - 1));
    row.alert_type = types[type];
    // The same index picks the type and its letter, so the string has to keep the order of the
    // array above: index 2 is VolumeAcceleration and V. A type added there needs its letter here.
    row.alert_type_code = U"HLVTBSM"[type];
    row.price = std::uniform_real_distribution<double>(0.5, 900)(random_);
    row.move_percent = std::uniform_real_distribution<double>(-30, 30)(random_);
    row.volume_display = fmt::format("{}K", number(1, 999));
    row.volume_ratio = std::uniform_real_distribution<double>(0, 20)(random_);
    constexpr std::array tiers = {QualityTier::A, QualityTier::B, QualityTier::C};
    row.tier = pick(tiers);
    row.tier_display = row.tier == QualityTier::A ? "A" : row.tier == QualityTier::B ? "B" : "C";
    // Fields left out are as much a part of the test as filled ones: a row may come with none of
    // them, or with all.
    if (number(0, 1)) row.country = number(0, 1) ? "USA" : "日本";
    if (number(0, 1)) row.float_display = fmt::format("{}.{}M", number(1, 99), number(0, 9));
    if (number(0, 2)) row.company_name = std::string(pick(companies));
    if (number(0, 1)) row.sector = "Technology";
    if (number(0, 1)) row.data_source = "benzinga";
    if (number(0, 1)) row.bar_timestamp = time_point_cast<system_clock::duration>(now);
    return row;
  }

 private:
  std::minstd_rand& random_;
};

struct Scenario {
  // Becomes the end of the test's name, so it may hold only letters and digits, and no two
  // scenarios may share one.
  std::string name;
  DisplayMode mode;
  bool fit_terminal;
  bool show_connection;
  bool audio_alerts;
  bool synchronized;
  ThemeName theme = ThemeName::Default;
  bool ascii = false;
  bool interactive = false;  // and the views its keys open
};

// One of the interactive views' steps: selection, the detail and help views,
// their scrolling, the search prompt and the order.
void view_step(Twins& twins, RowMaker& rows) {
  constexpr std::array movements = {Movement::Down, Movement::Up, Movement::PageDown, Movement::PageUp, Movement::Oldest};
  // Drawn before the switch and outside the steps, so that both displays move the same way. It is
  // drawn even when the chosen step has no use for it.
  const Movement movement = rows.pick(movements);
  // Nothing checks that a step suits the current view: Enter may come without a prompt, or
  // scrolling without a view. Both displays still have to end up with equal screens.
  switch (rows.number(0, 10)) {
    case 0: case 1: case 2: twins.step([&](AlertDisplay& display) { display.move_selection(movement); }); break;
    case 3: twins.step([](AlertDisplay& display) { display.open_detail(); }); break;
    case 4: twins.step([](AlertDisplay& display) { display.show_help(); }); break;
    case 5: twins.step([](AlertDisplay& display) { display.close_view(); }); break;
    case 6: twins.step([&](AlertDisplay& display) { display.scroll_view(movement); }); break;
    case 7:
      // Both calls belong to one step, so their output reaches the terminal together.
      twins.step([](AlertDisplay& display) {
        display.open_prompt();
        display.prompt_type(U'A');
      });
      break;
    case 8: twins.step([](AlertDisplay& display) { display.prompt_enter(); }); break;
    case 9: twins.step([](AlertDisplay& display) { display.cycle_order(); }); break;
    default: twins.step([](AlertDisplay& display) { display.go_live(); }); break;
  }
}

class ChangesRedraw : public ::testing::TestWithParam<Scenario> {
 protected:
  // Times on screen then do not depend on the zone of the machine the test runs on.
  void SetUp() override { use_time_zone("UTC0"); }
};

// Long random runs of what happens to a table: new rows at the front (most of
// all, in bursts), news marking rows, ticks, pauses, mutes, filter changes,
// notices, connection changes (with the reason for a lost one), resizes (some
// narrower than the table) and the interactive views.
TEST_P(ChangesRedraw, LeavesTheScreenTheWholeFramesWouldAfterEveryFrame) {
  const Scenario& scenario = GetParam();
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    // The seed and frame in the trace are enough to repeat a failure, but only with the same
    // standard library: the distributions may turn the same generator into other numbers
    // elsewhere.
    std::minstd_rand random(seed);
    RowMaker rows(random);
    DisplayConfig config;
    config.display_mode = scenario.mode;
    // Drawn independently of max_alerts, so the table may have room for more rows than are kept,
    // or for fewer.
    config.display_lines = static_cast<std::size_t>(rows.number(1, 12));
    config.max_alerts = static_cast<std::size_t>(rows.number(1, 40));
    config.fit_terminal = scenario.fit_terminal;
    config.show_connection = scenario.show_connection;
    config.audio_alerts = scenario.audio_alerts;
    config.synchronized_output = scenario.synchronized;
    config.theme = scenario.theme;
    config.ascii = scenario.ascii;
    config.interactive = scenario.interactive;
    // Braces evaluate their parts from left to right, so the rows are drawn before the columns
    // with any compiler.
    const TerminalSize first_size{static_cast<std::size_t>(rows.number(40, 70)), static_cast<std::size_t>(rows.number(104, 140))};
    Twins twins(config, first_size, static_cast<std::size_t>(rows.number(0, 80)));
    ASSERT_TRUE(twins.same_screens()) << "after the header";
    // Kept outside the displays and flipped before a step, not in it: flipped inside, the first
    // display would be paused and the second resumed.
    bool paused = false, muted = false, connected = false;
    for (int frame = 0; frame < 400; ++frame) {
      SCOPED_TRACE(fmt::format("frame {}", frame));
      const int roll = rows.number(0, 99);
      // Takes every fifth roll out of the ranges below, so new rows come in 44 of 100 frames
      // instead of 55. Resizes keep their four, as 96 to 99 holds no multiple of 5.
      if (scenario.interactive && roll % 5 == 0) {
        view_step(twins, rows);
      } else if (roll < 55) {
        const AlertRow row = rows.make(start_time);
        twins.step([&](AlertDisplay& display) { display.add_alert(row); });
      } else if (roll < 65) {
        const std::string symbol(rows.pick(symbols));
        const std::string headline = rows.number(0, 1) ? "Earnings beat" : "決算発表";
        const std::optional<float> sentiment = rows.number(0, 1) ? std::optional<float>(0.5f) : std::nullopt;
        twins.step([&](AlertDisplay& display) {
          display.apply_news(symbol, headline, "2024-03-15T14:30:00Z", {"earnings", "beat"}, sentiment);
        });
      } else if (roll < 82) {
        // From 0.250 past a second, 700 ms stays within it and 1600 ms ends at 1.850, in the next
        // one. Ticks that change no clock digit are thus tried too.
        twins.advance(milliseconds(rows.number(0, 1600)));
        twins.step([](AlertDisplay& display) { display.render(); });
      } else if (roll < 85) {
        paused = !paused;
        twins.step([&](AlertDisplay& display) { display.set_paused(paused); });
      } else if (roll < 87) {
        muted = !muted;
        twins.step([&](AlertDisplay& display) { display.set_muted(muted); });
      } else if (roll < 90) {
        // Each condition is set half of the time, so about one filter in four has neither and
        // takes back what an earlier one set.
        FilterConfig filter;
        if (rows.number(0, 1)) filter.watchlist = {std::string(rows.pick(symbols))};
        if (rows.number(0, 1)) filter.min_price = 100;
        twins.step([&](AlertDisplay& display) {
          display.set_filter(AlertFilter(filter));
          display.show_notice("filters reloaded", false);
        });
      } else if (roll < 93) {
        const bool problem = rows.number(0, 1) == 1;
        twins.step([&](AlertDisplay& display) { display.show_notice(problem ? "filters kept: 株式 bad" : "ok", problem); });
      } else if (roll < 96) {
        connected = !connected;
        const std::string reason = rows.number(0, 1) ? "connection refused" : "";
        twins.step([&](AlertDisplay& display) { display.set_connected(connected, reason); });
      } else {
        // Now and then a window narrower than the table (fitted to it, or
        // wrapping it), or too short for it.
        twins.resize({static_cast<std::size_t>(rows.number(6, 70)), static_cast<std::size_t>(rows.number(40, 140))});
      }
      // Stops the test at the first difference, remaining seeds included, since later frames would
      // mostly repeat the same damage.
      ASSERT_TRUE(twins.same_screens());
    }
    // The point of it: fewer bytes for the same screens (how many fewer depends
    // on the table's height and how often a whole frame is due).
    EXPECT_LT(twins.changes_bytes(), twins.full_bytes());
  }
}

// The flags are given by position: fit_terminal, show_connection, audio_alerts, synchronized, then
// theme, ascii and interactive. The interactive scenarios therefore have to spell out the theme
// and ascii before the last true.
INSTANTIATE_TEST_SUITE_P(
    Views, ChangesRedraw,
    ::testing::Values(Scenario{"Compact", DisplayMode::Compact, false, false, false, false},
                      Scenario{"Standard", DisplayMode::Standard, false, false, false, false},
                      Scenario{"CompactFittingTheTerminal", DisplayMode::Compact, true, true, true, false},
                      Scenario{"StandardFittingTheTerminal", DisplayMode::Standard, true, false, false, true},
                      Scenario{"StandardWithConnectionAndBell", DisplayMode::Standard, false, true, true, true},
                      Scenario{"CompactMonoAsciiFittingTheTerminal", DisplayMode::Compact, true, true, false, false,
                               ThemeName::Mono, true},
                      Scenario{"StandardColourblindFittingTheTerminal", DisplayMode::Standard, true, true, true, false,
                               ThemeName::Colourblind},
                      Scenario{"CompactInteractiveViews", DisplayMode::Compact, false, true, false, false,
                               ThemeName::Default, false, true},
                      Scenario{"StandardInteractiveViewsFittingTheTerminal", DisplayMode::Standard, true, false, true,
                               true, ThemeName::Light, false, true}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
