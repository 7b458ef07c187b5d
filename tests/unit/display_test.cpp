/*
 * Checks the alert table byte by byte. A display writes into a string stream under a clock the
 * test sets, and its output is compared with frames put together here from their own constants, so
 * an error in the display's tables cannot hide in the expectation. A frame goes up by the block's
 * height, rewrites as many lines and ends below them, and most checks rest on that balance. Later
 * tests cover peer text, the connection state, fitting to the terminal and the themes. Tests that
 * draw use the DisplayTest fixture, which fixes the time zone before local times are printed.
 */
#include "display/alert_display.hpp"
#include "display/char_width.hpp"
#include "display/min_tier.hpp"
#include "display/alert_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <sstream>

#include "plain_text.hpp"
#include "system_text.hpp"

using namespace kavrel_tui;
using namespace kavrel_test;
using namespace std::chrono;
using namespace std::string_literals;
using kavrel_test::plain_text;
using quorvane_common::alerts::AlertRow;
using quorvane_common::alerts::AlertType;
using quorvane_common::alerts::QualityTier;

namespace {

// Written as raw bytes, so an expected frame states exactly what the terminal receives.
const std::string CYAN = "\x1b[36m", DIM = "\x1b[2m", RESET = "\x1b[0m", GREEN = "\x1b[92m", YELLOW = "\x1b[93m",
                  RED = "\x1b[91m", BLUE = "\x1b[94m", MAGENTA = "\x1b[95m", BOLD = "\x1b[1m";
// Begins each line of a frame: back to the first column, then erase what the previous frame left
// there.
const std::string START = "\r\x1b[K";
// The program's version, which the footer names.
constexpr std::string_view version = "0.5.27 (3911ec38)";

// 99 columns wide. With the space before it and the two borders that makes the box's 102.
const std::string HEADER = "(ALRT)      T SYMBOL    PRICE    MOVE%         VOLUME CTY       FLOAT    RS T  BARTIME NEWS        ";

std::string repeat(const std::string& text, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) result += text;
  return result;
}

std::string spaces(std::size_t count) { return std::string(count, ' '); }

// The corner, one rule and the title with its spaces take 10 columns, the 91 rules and the right
// corner 92: 102 in total.
const std::string TOP = START + CYAN + "┌─ ALERTS " + repeat("─", 91) + "┐" + RESET + "\n";
const std::string HEADER_LINE = START + CYAN + "│" + RESET + " " + DIM + HEADER + RESET + CYAN + "│" + RESET + "\n";
// An unused row of the table. Its 100 spaces cover the leading space and the 99 columns that text
// would take.
const std::string FILLER = START + CYAN + "│" + spaces(100) + "│" + RESET + "\n";

// Puts a row's text between the borders. The text has to be 99 columns wide for the line to come
// out at 102.
std::string framed(const std::string& text) { return START + CYAN + "│" + RESET + " " + text + CYAN + "│" + RESET + "\n"; }

// The bottom border with the footer set into it. `left`, the footer's columns and `right` must add
// up to 100; callers pass the two rule counts explicitly so that the centring itself is tested.
std::string bottom(const std::string& footer, std::size_t left, std::size_t right) {
  return START + CYAN + "└" + repeat("─", left) + DIM + footer + CYAN + repeat("─", right) + "┘" + RESET + "\n";
}

// The columns a terminal would show: escape sequences and carriage returns take none.
std::size_t visible_width(std::string_view line) {
  // Counts one column per character, whatever its script, so it suits lines without wide or
  // combining characters. terminal_columns below handles those.
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    // A sequence ends at its first letter. The opening bracket lies between 'A' and 'z' too, so it
    // is excluded by name; otherwise the skip would stop there and the digits and letter after it
    // would count as columns.
    if (byte == 0x1b) {
      while (i < line.size() && !(line[i] >= 'A' && line[i] <= 'z' && line[i] != '[')) ++i;
    } else if (byte != '\r' && byte != '\n' && (byte & 0xC0) != 0x80) {
      ++width;
    }
  }
  return width;
}

// One well-formed UTF-8 sequence at the start of `bytes`: its character and
// length, or nothing. Decoded here rather than by the C library, whose decoding
// follows the process's locale.
std::optional<std::pair<char32_t, std::size_t>> utf8_at(std::string_view bytes) {
  // `bytes` must not be empty, as its first byte is read before any check. Lead bytes C0 and C1
  // could only start overlong forms, and F5 upward would pass U+10FFFF, so both fall through to
  // length 0.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5                 ? 4
                                                                           : 0;
  if (length == 0 || length > bytes.size()) return std::nullopt;
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. Each following byte then adds six bits. For E2 82 AC this gives 2, then 0x82, then
  // 0x20AC, the euro sign.
  char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  // The smallest character that needs each length, indexed by length. E0 82 AC decodes to 0xAC,
  // which is below 0x800 and so is an overlong form. Surrogates and values above U+10FFFF are
  // refused as well.
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair{c, length};
}

// The columns a terminal gives a line, by the C library's width table in the
// C.UTF-8 locale (an opinion independent of the display's own table): escape
// sequences, carriage returns and line feeds take none.
std::size_t terminal_columns(std::string_view line) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      while (i < line.size() && !(line[i] >= 'A' && line[i] <= 'z' && line[i] != '[')) ++i;
      // Steps over the letter that ended the sequence. The loop has no increment of its own, since
      // characters differ in length.
      ++i;
      continue;
    }
    if (line[i] == '\r' || line[i] == '\n') {
      ++i;
      continue;
    }
    const auto decoded = utf8_at(line.substr(i));
    EXPECT_TRUE(decoded) << "not UTF-8 at " << i;
    // A bad byte has no length to step by. The expectation above has already recorded the failure,
    // so counting stops instead of looping on the same byte.
    if (!decoded) break;
    const auto [c, length] = *decoded;
    // Where the C library has no width table (Windows), the display's own stands in.
    const int columns = c_library_width(c).value_or(static_cast<int>(char_width(c)));
    EXPECT_GE(columns, 0) << "not printable: U+" << std::hex << static_cast<unsigned>(c);
    // A negative width, which marks an unprintable character, is reported above and then counted
    // as 0; cast directly, it would become a huge unsigned number.
    width += static_cast<std::size_t>(std::max(columns, 0));
    i += length;
  }
  return width;
}

std::vector<std::string> lines_of(const std::string& frame) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = frame.find('\n'); end != std::string::npos; end = frame.find('\n', start)) {
    lines.push_back(frame.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The quarter second makes rounding visible: 740 ms later it is still 09:08:07, 750 ms later it is
// 09:08:08.
const system_clock::time_point fixed_now = sys_days{2024y / 3 / 15} + 9h + 8min + 7s + 250ms;

AlertRow apple() {
  AlertRow row;
  row.timestamp = sys_days{2024y / 3 / 15} + 14h + 30min + 5s;
  row.bar_timestamp = sys_days{2024y / 3 / 15} + 14h + 30min;
  row.symbol = "AAPL";
  row.alert_type = AlertType::HodBreak;
  row.alert_type_code = U'H';
  row.price = 5;
  row.move_percent = 3.456;
  row.volume_display = "1.2M";
  row.volume_ratio = 3.46;
  row.tier = QualityTier::A;
  row.tier_display = "A";
  row.country = "USA";
  row.float_display = "12.5M";
  row.company_name = "Apple Inc.";
  row.sector = "Technology";
  row.industry = "Consumer Electronics";
  row.data_source = "benzinga";
  return row;
}

// The row's 99 columns cell by cell, a space between neighbours. The 5 blanks are the RS cell and
// the last 12 the NEWS cell; tests that change one value replace its text in this string.
const std::string APPLE_MAIN = DIM + "(14:30:05)" + RESET + "  " + GREEN + "H" + RESET + " " + GREEN + "AAPL  " + RESET +
                               " " + "   $5.00" + " " + "  +3.46%" + " " + "  1.2M(  3.5x)" + " " + "USA" + " " +
                               "      12.5M" + " " + "     " + " " + GREEN + "A" + RESET + " " + DIM + "14:30:00" +
                               RESET + " " + spaces(12);
// The second line of a standard row: 14 columns of indent, 55 of text and 30 of padding make 99.
const std::string APPLE_DETAIL =
    DIM + spaces(14) + "Apple Inc. | Technology/Consumer Electronics | benzinga" + spaces(30) + RESET;

// A display over a string stream with the time standing still, so two frames of the same state are
// equal byte for byte. The stream is declared first because the display is constructed with it.
struct Screen {
  std::ostringstream out;
  AlertDisplay display;

  explicit Screen(DisplayConfig config, QualityTier min_tier = QualityTier::C)
      : display(config, min_tier, version, out, [] { return fixed_now; }) {}

  std::string take() {
    std::string text = out.str();
    out.str("");
    return text;
  }
};

// Sound is off, so no bell character gets in among the bytes of an expected frame.
DisplayConfig config(DisplayMode mode, std::size_t lines, std::size_t max_alerts = 100) {
  DisplayConfig c;
  c.display_mode = mode;
  c.display_lines = lines;
  c.max_alerts = max_alerts;
  c.audio_alerts = false;
  return c;
}

class DisplayTest : public ::testing::Test {
 protected:
  // The expected strings hold times of day such as 14:30:05, which match the rows' timestamps in
  // UTC but not in other zones. A test that compares times therefore has to use this fixture.
  void SetUp() override {
    use_time_zone("UTC0");
  }
};

}  // namespace

TEST_F(DisplayTest, EmptyCompactFrame) {
  Screen screen(config(DisplayMode::Compact, 2));
  screen.display.render();
  const std::string footer = " 09:08:07 - 0 alerts (compact) - v0.5.27 (3911ec38) - q ";
  // The footer is plain ASCII, so its size is its width: 100 - 56 leaves 44, or 22 rules on either
  // side. The block is 6 lines high: a blank line, the top border, the column names, two rows and
  // the bottom border.
  ASSERT_EQ(footer.size(), 56u);
  EXPECT_EQ(screen.take(), "\x1b[6A" + START + "\n" + TOP + HEADER_LINE + FILLER + FILLER + bottom(footer, 22, 22));
}

TEST_F(DisplayTest, EmptyStandardFrameCentresA57CharacterFooter) {
  Screen screen(config(DisplayMode::Standard, 1));
  screen.display.render();
  const std::string footer = " 09:08:07 - 0 alerts (standard) - v0.5.27 (3911ec38) - q ";
  // 100 - 57 leaves 43 rules, and the odd one goes to the right. One display line still needs two
  // fillers here, as a standard alert takes a main line and a detail line.
  ASSERT_EQ(footer.size(), 57u);
  EXPECT_EQ(screen.take(), "\x1b[6A" + START + "\n" + TOP + HEADER_LINE + FILLER + FILLER + bottom(footer, 21, 22));
}

TEST_F(DisplayTest, TheFooterClockFollowsTheSecond) {
  system_clock::time_point now = fixed_now;
  std::ostringstream out;
  // Built without Screen, whose time stands still; this clock reads a variable that frame_at
  // moves.
  AlertDisplay display(config(DisplayMode::Compact, 2), QualityTier::C, version, out, [&now] { return now; });
  const auto frame_at = [&](system_clock::time_point when) {
    now = when;
    out.str("");
    display.render();
    return out.str();
  };
  const auto footer = [](std::string_view clock) {
    return bottom(" " + std::string(clock) + " - 0 alerts (compact) - v0.5.27 (3911ec38) - q ", 22, 22);
  };
  // Fractions are cut, not rounded: 07.250 plus 740 ms is 07.990 and still shows 07, and 10 ms
  // later the clock turns to 08.
  EXPECT_TRUE(frame_at(fixed_now).ends_with(footer("09:08:07")));
  EXPECT_TRUE(frame_at(fixed_now + 740ms).ends_with(footer("09:08:07")));
  EXPECT_TRUE(frame_at(fixed_now + 750ms).ends_with(footer("09:08:08")));
  EXPECT_TRUE(frame_at(fixed_now + 1h).ends_with(footer("10:08:07")));
}

TEST_F(DisplayTest, StandardFrameWithRows) {
  Screen screen(config(DisplayMode::Standard, 2));
  AlertRow news = apple();
  news.symbol = "TSLA";
  news.tier = QualityTier::B;
  news.tier_display = "B";
  news.alert_type = AlertType::Squeeze;
  news.alert_type_code = U'S';
  // Without a bar time or a country the cells show dashes of the same width, 8 and 3, so the
  // columns after them stay in line.
  news.bar_timestamp.reset();
  news.country.reset();
  // The hour is late in the day on purpose: the RS cell prints the date, 02/29, and must not slip
  // to the next day.
  news.reverse_split_date = sys_days{2024y / 2 / 29} + 23h;
  news.has_breaking_news = true;
  // Joined with a comma these are exactly 12 columns, the full width of the NEWS cell, so nothing
  // is cut and nothing is padded.
  news.breaking_news_keywords = {"earnings", "fda"};
  news.news_headline = "FDA approves drug";
  news.news_sentiment = -0.8f;
  screen.display.add_alert(apple());
  // Drops the frame drawn for the first alert; the comparison below is with the single frame the
  // second one causes.
  screen.take();
  screen.display.add_alert(news);

  const std::string news_main = DIM + "(14:30:05)" + RESET + "  " + YELLOW + "S" + RESET + " " + YELLOW + "TSLA  " +
                                RESET + " " + "   $5.00" + " " + "  +3.46%" + " " + "  1.2M(  3.5x)" + " " + "---" +
                                " " + "      12.5M" + " " + "02/29" + " " + YELLOW + "B" + RESET + " " + DIM +
                                "--------" + RESET + " " + "earnings,fda";
  // News takes the place of the company line. The negative sentiment colours it red, and 14 + 3 +
  // 17 + 65 columns again make 99.
  const std::string news_detail = spaces(14) + RED + ">> " + "FDA approves drug" + spaces(65) + RESET;
  const std::string footer = " 09:08:07 - 2 alerts (standard) - v0.5.27 (3911ec38) - q ";
  EXPECT_EQ(screen.take(), "\x1b[8A" + START + "\n" + TOP + HEADER_LINE + framed(news_main) + framed(news_detail) +
                               framed(APPLE_MAIN) + framed(APPLE_DETAIL) + bottom(footer, 21, 22));
}

TEST_F(DisplayTest, CompactFrameDrawsOnlyDisplayLinesButCountsAll) {
  Screen screen(config(DisplayMode::Compact, 1));
  screen.display.add_alert(apple());
  AlertRow second = apple();
  second.symbol = "MSFT";
  screen.display.add_alert(second);
  std::string msft_main = APPLE_MAIN;
  msft_main.replace(msft_main.find("AAPL"), 4, "MSFT");
  const std::string footer = " 09:08:07 - 2 alerts (compact) - v0.5.27 (3911ec38) - q ";
  const std::string frame = "\x1b[5A" + START + "\n" + TOP + HEADER_LINE + framed(msft_main) + bottom(footer, 22, 22);
  // Both calls to add_alert drew a frame, so the text is compared from its end. The size check
  // comes first because the subtraction would wrap around on shorter output.
  const std::string written = screen.take();
  ASSERT_GE(written.size(), frame.size());
  EXPECT_EQ(written.substr(written.size() - frame.size()), frame);
}

TEST_F(DisplayTest, NewsRedrawsOnlyTheRowsOfItsSymbol) {
  Screen screen(config(DisplayMode::Standard, 2));
  AlertRow other = apple();
  other.symbol = "MSFT";
  screen.display.add_alert(apple());
  screen.display.add_alert(other);
  screen.take();
  // AAPL is the older of the two rows, so the news has to find its rows by symbol and not by
  // position. MSFT's two lines must come out unchanged.
  screen.display.apply_news("AAPL", "FDA approves drug", std::nullopt, {"fda"}, 0.9f);

  std::string msft_main = APPLE_MAIN;
  msft_main.replace(msft_main.find("AAPL"), 4, "MSFT");
  std::string apple_news_main = APPLE_MAIN;
  // The NEWS cell is the last 12 columns of the row and has no colour code after it, so it can be
  // replaced by counting from the end.
  apple_news_main.replace(apple_news_main.size() - 12, 12, "fda" + spaces(9));
  const std::string apple_news_detail = spaces(14) + GREEN + ">> " + "FDA approves drug" + spaces(65) + RESET;
  const std::string footer = " 09:08:07 - 2 alerts (standard) - v0.5.27 (3911ec38) - q ";
  EXPECT_EQ(screen.take(), "\x1b[8A" + START + "\n" + TOP + HEADER_LINE + framed(msft_main) + framed(APPLE_DETAIL) +
                               framed(apple_news_main) + framed(apple_news_detail) + bottom(footer, 21, 22));
}

TEST_F(DisplayTest, WideValuesWidenTheirOwnLine) {
  Screen screen(config(DisplayMode::Compact, 1));
  AlertRow row = apple();
  row.price = 12345.678;
  row.country = "CHNA";
  screen.display.add_alert(row);
  std::string wide_main = APPLE_MAIN;
  // Nine columns in a cell of eight, and the country below takes four in a cell of three. Neither
  // value is cut: the line grows by one column for each, from 102 to 104, while the box around it
  // keeps its width.
  wide_main.replace(wide_main.find("   $5.00"), 8, "$12345.68");
  wide_main.replace(wide_main.find("USA"), 3, "CHNA");
  const std::string line = framed(wide_main);
  const std::string written = screen.take();
  EXPECT_NE(written.find(line), std::string::npos);
  EXPECT_EQ(visible_width(line), 104u);
  EXPECT_EQ(visible_width(TOP), 102u);
}

TEST_F(DisplayTest, ZeroDisplayLines) {
  Screen screen(config(DisplayMode::Standard, 0));
  screen.display.add_alert(apple());
  // What remains without rows is the blank line, the top border, the column names and the bottom
  // border. The alert is still held and counted in the footer.
  EXPECT_EQ(screen.display.block_height(), 4u);
  const std::string footer = " 09:08:07 - 1 alerts (standard) - v0.5.27 (3911ec38) - q ";
  EXPECT_EQ(screen.take(), "\x1b[4A" + START + "\n" + TOP + HEADER_LINE + bottom(footer, 21, 22));
}

TEST_F(DisplayTest, BlockHeights) {
  // The height is 4 fixed lines plus the rows, each taking one line in compact mode and two in
  // standard: 15 + 4 = 19 and 15 * 2 + 4 = 34.
  struct Case { DisplayMode mode; std::size_t lines; std::size_t height; } cases[] = {
      {DisplayMode::Compact, 15, 19}, {DisplayMode::Standard, 15, 34}, {DisplayMode::Compact, 0, 4}};
  for (const auto& c : cases) {
    Screen screen(config(c.mode, c.lines));
    EXPECT_EQ(screen.display.block_height(), c.height);
    screen.display.render();
    const std::string frame = screen.take();
    // Going up by the height and then writing as many line feeds brings the cursor back to where
    // it was. If the two numbers differed, the table would creep up or down with each frame.
    EXPECT_EQ(frame.rfind("\x1b[" + std::to_string(c.height) + "A", 0), 0u);
    EXPECT_EQ(static_cast<std::size_t>(std::count(frame.begin(), frame.end(), '\n')), c.height);
  }
}

TEST_F(DisplayTest, HeaderReservesTheBlock) {
  Screen screen(config(DisplayMode::Compact, 2));
  screen.display.print_header();
  // The six line feeds at the end reserve the block, 2 rows and 4 fixed lines. The first frame
  // moves up six lines, and without them it would overwrite the legend.
  const std::string expected =
      BOLD + "Kavrel" + RESET + "\n" + DIM + "Monitoring: quorvane.alerts.evaluated" + RESET + "\n" + "\n" + DIM +
      "Alert Types:" + RESET + "\n" + "  " + GREEN + "H" + RESET + " HOD Break  " + RED + "L" + RESET +
      " LOD Break  " + BLUE + "V" + RESET + " Vol Accel  " + MAGENTA + "T" + RESET + " Top Rev  " + CYAN + "B" +
      RESET + " Bot Rev  " + YELLOW + "S" + RESET + " Squeeze  " + YELLOW + "M" + RESET + " \xCE\xBCSqueeze" + "\n" +
      "\n" + DIM + "Quality Tiers:" + RESET + "\n" + "  " + GREEN + "A" + RESET + " High  " + YELLOW + "B" + RESET +
      " Medium  " + DIM + "C" + RESET + " Low" + "\n" + "\n" + DIM + "Columns:" + RESET + "\n" +
      "  RS = Reverse Split Date (if recent)\n" + "  NEWS = Breaking News Keywords\n" + "\n" + "\n\n\n\n\n\n";
  EXPECT_EQ(screen.take(), expected);
}

TEST_F(DisplayTest, ClearBlanksTheBlock) {
  Screen screen(config(DisplayMode::Standard, 1));
  screen.display.clear();
  // Each line is erased on the way down, then the cursor returns to the first of them, so whatever
  // is printed next starts where the table stood.
  EXPECT_EQ(screen.take(), "\x1b[6A\r" + repeat("\x1b[K\n", 6) + "\x1b[6A\r");
}

TEST_F(DisplayTest, PeerControlCharactersNeverReachTheTerminal) {
  Screen screen(config(DisplayMode::Standard, 2));
  AlertRow row = apple();
  // Control characters go into each kind of peer value: whole escape sequences, a lone 0x9B byte,
  // a carriage return as the tier and an escape as the type code.
  row.symbol = "EV\x1b[2J";
  row.company_name = "Evil\x1b]0;title\x07 Corp";
  row.volume_display = "1\x9b" "M";
  row.country = "\x1b";
  row.tier_display = "\r";
  row.alert_type_code = 0x1b;
  screen.display.add_alert(row);
  // The news names the symbol with its raw bytes although the held row has them replaced. The two
  // must still match, or the headline checked at the end would not have arrived.
  screen.display.apply_news("EV\x1b[2J", "Head\x1b[31mline", std::nullopt, {"k\x1b", "w"}, std::nullopt);
  const std::string written = screen.take();
  // The only escapes left are the display's own: colours, erase and cursor up.
  for (std::size_t i = written.find('\x1b'); i != std::string::npos; i = written.find('\x1b', i + 1)) {
    // The list names what a frame of this table may contain; the one cursor movement allowed is 8
    // lines up, the height of two standard rows and the 4 fixed lines.
    const std::string_view rest = std::string_view(written).substr(i);
    const bool own = rest.starts_with("\x1b[K") || rest.starts_with("\x1b[0m") || rest.starts_with("\x1b[2m") ||
                     rest.starts_with("\x1b[36m") || rest.starts_with("\x1b[9") || rest.starts_with("\x1b[8A");
    EXPECT_TRUE(own) << "at " << i << ": " << rest.substr(0, 8);
  }
  EXPECT_EQ(written.find('\x07'), std::string::npos);
  // Just the escape byte is replaced, by U+FFFD. The rest of the sequence stays and shows as
  // ordinary text.
  EXPECT_NE(written.find("EV\xEF\xBF\xBD[2J"), std::string::npos);
  EXPECT_NE(written.find("k\xEF\xBF\xBD,w"), std::string::npos);
  // The held row has the printable form too, so drawing it again later cannot bring the escape
  // back.
  EXPECT_EQ(screen.display.alerts()[0].news_headline, "Head\xEF\xBF\xBD[31mline");
}

// A news context's keywords are held once, however many rows of its symbol show
// them: the rows refer to the very list that arrived.
TEST_F(DisplayTest, NewsKeywordsAreSharedByTheRowsTheyMark) {
  Screen screen(config(DisplayMode::Compact, 3));
  AlertRow other = apple();
  other.symbol = "MSFT";
  // The fifth alert added is MSFT. As the newest comes first, it ends up at index 5 of the ten,
  // among rows of AAPL on both sides.
  for (int i = 0; i < 10; ++i) screen.display.add_alert(i == 4 ? other : apple());
  std::vector<std::string> keywords(10'000, "a keyword of some length");
  keywords.front() = "fda";
  // Moving a vector hands over its buffer, so the address of the first element survives the move.
  // Finding the same address in the rows below proves that the strings were not copied on the way.
  const std::string* received = keywords.data();
  screen.display.apply_news("AAPL", "FDA approves drug", std::nullopt, std::move(keywords), std::nullopt);

  const AlertList& rows = screen.display.alerts();
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& shown = rows[i].breaking_news_keywords;
    if (rows[i].symbol == "MSFT") {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 10'000u) << i;
    EXPECT_EQ(&shown[0], received) << i;
    EXPECT_TRUE(shown.shares_storage_with(rows[0].breaking_news_keywords)) << i;
    // Cut to the cell's 12 columns, the dots included: "fda,a key" takes 9 and "..." takes 3.
    EXPECT_TRUE(rows.entry(i).lines.find("fda,a key...") != std::string::npos) << i;
  }

  // Keywords with something to replace are made printable once, then shared the same way.
  screen.display.apply_news("AAPL", "Merger", std::nullopt, {"k\x1b", "w"}, std::nullopt);
  // The replaced text cannot be the list that arrived, so sharing is checked between the rows
  // instead, with MSFT at index 5 as the exception.
  EXPECT_EQ(rows[0].breaking_news_keywords, (std::vector<std::string>{"k\xEF\xBF\xBD", "w"}));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const bool shared = rows[i].breaking_news_keywords.shares_storage_with(rows[0].breaking_news_keywords);
    EXPECT_EQ(shared, rows[i].symbol == "AAPL") << i;
  }
}

// Peer text in any script keeps the box square: wide characters take
// two columns, combining marks and zero-width characters none, bidirectional
// controls are replaced; every line of the frame is as wide as the box.
TEST_F(DisplayTest, WideZeroWidthCombiningAndBidiTextKeepTheBoxSquare) {
  const std::string kabu = "\xE6\xA0\xAA";                                // 株
  const std::string toyota = "\xE3\x83\x88\xE3\x83\xA8\xE3\x82\xBF";      // トヨタ
  const std::string jidosha = "\xE8\x87\xAA\xE5\x8B\x95\xE8\xBB\x8A";     // 自動車
  const std::string rocket = "\xF0\x9F\x9A\x80";                          // 🚀
  const std::string acute = "\xCC\x81", zwsp = "\xE2\x80\x8B", zwj = "\xE2\x80\x8D", bom = "\xEF\xBB\xBF";
  const std::string rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6", pdi = "\xE2\x81\xA9";
  std::string long_wide;
  for (int i = 0; i < 60; ++i) long_wide += kabu;
  // Each case changes the reference row and is then drawn in both modes.
  struct Case {
    std::string name;
    std::function<void(AlertRow&)> change;
    std::size_t widening = 0;  // columns beyond the box on the main line, for a value that does not fit
  } cases[] = {
      {"wide company, sector and headline", [&](AlertRow& row) {
         row.symbol = "7203" + kabu;
         row.company_name = toyota + jidosha + kabu + "(" + toyota + ")";
         row.sector = jidosha;
         row.industry = toyota + jidosha;
         row.news_headline = rocket + " " + toyota + " shares jump " + rocket;
         row.has_breaking_news = true;
         row.breaking_news_keywords = {jidosha, toyota};
       }},
      {"long wide texts are shortened by columns", [&](AlertRow& row) {
         row.company_name = long_wide;
         row.sector = long_wide;
         row.industry = long_wide;
         row.data_source = long_wide;
       }},
      {"long wide headline", [&](AlertRow& row) {
         row.has_breaking_news = true;
         // The leading x moves the wide characters to odd offsets, so a cut at an even column
         // would fall in the middle of one. Counting characters instead of columns would go wrong
         // here.
         row.news_headline = "x" + long_wide;
         row.breaking_news_keywords = {"x" + long_wide};
       }},
      {"combining marks", [&](AlertRow& row) {
         row.symbol = "CAFE" + acute;
         row.company_name = "Cafe" + acute + " Socie" + acute + "te" + acute + " Z" + acute + acute + acute + "algo";
         row.country = "FRA" + acute;
         row.volume_display = "1.2M" + acute;
         // A combining mark alone in the one-column type cell: it takes no column itself, so the
         // cell has to make up the missing one.
         row.alert_type_code = U'\u0301';
       }},
      {"zero-width characters", [&](AlertRow& row) {
         row.symbol = "A" + zwsp + "A" + zwj + "PL" + bom;
         row.company_name = bom + "Apple" + zwsp + " Inc.";
         row.float_display = "12.5M" + zwsp;
         row.tier_display = "A" + zwsp;
         row.has_breaking_news = true;
         row.news_headline = "Zero" + zwsp + "width" + zwj + " headline";
         row.breaking_news_keywords = {"fda" + zwsp, "merger" + zwsp};
       }},
      {"bidirectional controls", [&](AlertRow& row) {
         row.symbol = rlo + "LPAA";
         row.company_name = "Evil " + lri + "Corp" + pdi + " " + rlo + "gnp.exe";
         row.has_breaking_news = true;
         row.news_headline = rlo + "txet desrever";
         row.breaking_news_keywords = {lri + "fda" + pdi};
       }},
      {"fullwidth letters", [&](AlertRow& row) {
         row.symbol = "\xEF\xBC\xA1\xEF\xBC\xA1";                // ＡＡ
         row.country = "\xEF\xBC\xB5";                           // Ｕ, two columns in a cell of three
         row.volume_display = "\xEF\xBC\x91.2M";                 // １.2M
       }},
      {"a wide symbol that does not fit widens its own line", [&](AlertRow& row) {
         row.symbol = kabu + kabu + kabu + kabu;  // 8 columns in a cell of 6
       }, 2},
  };
  for (const auto& c : cases) {
    for (DisplayMode mode : {DisplayMode::Compact, DisplayMode::Standard}) {
      Screen screen(config(mode, 2));
      AlertRow row = apple();
      c.change(row);
      screen.display.add_alert(apple());
      screen.display.add_alert(row);
      screen.take();
      screen.display.render();
      const std::vector<std::string> lines = lines_of(screen.take());
      ASSERT_EQ(lines.size(), screen.display.block_height()) << c.name;
      EXPECT_EQ(terminal_columns(lines[0]), 0u) << c.name;
      for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t expected = 102 + (i == 3 ? c.widening : 0);  // line 3: the changed row's main line
        EXPECT_EQ(terminal_columns(lines[i]), expected) << c.name << ", line " << i << ": " << lines[i];
      }
      // Nothing reorders the line: no bidirectional control reaches the terminal.
      for (const std::string& control : {rlo, lri, pdi}) EXPECT_EQ(screen.out.str().find(control), std::string::npos);
    }
  }
}

// The opt-in settings, off, leave every byte as it was: connection events and
// window sizes then change nothing on screen.
TEST_F(DisplayTest, WithoutTheOptInSettingsStateAndSizeChangeNothing) {
  // Runs the same calls twice, with and without connection events and resizes, and compares the
  // complete output. The size of 10 by 50 would bring up the too-small notice if fitting were on.
  const auto script = [](bool with_events) {
    Screen screen(config(DisplayMode::Standard, 2));
    if (with_events) screen.display.resize({10, 50});
    screen.display.print_header();
    if (with_events) screen.display.set_connected(true);
    screen.display.add_alert(apple());
    if (with_events) {
      screen.display.resize({60, 200});
      screen.display.set_connected(false);
    }
    screen.display.render();
    screen.display.clear();
    return screen.take();
  };
  EXPECT_EQ(script(true), script(false));
  EXPECT_EQ(Screen(config(DisplayMode::Standard, 2)).display.display_lines(), 2u);
}

namespace {

// Cuts the border away from a footer that has already lost its escape sequences. The rules contain
// no spaces, so the first and last space enclose the text, and both are kept.
std::string trim_rules(const std::string& footer) {
  const auto first = footer.find(' ');
  const auto last = footer.rfind(' ');
  return footer.substr(first, last - first + 1);
}

}  // namespace

TEST_F(DisplayTest, TheFooterTellsWhetherTheSourceIsLiveAndSinceWhenNot) {
  system_clock::time_point now = fixed_now;
  std::ostringstream out;
  DisplayConfig settings = config(DisplayMode::Compact, 2);
  settings.show_connection = true;
  // The minimum tier is B, so that a C alert can be refused and still be seen as traffic.
  AlertDisplay display(settings, QualityTier::B, version, out, [&now] { return now; });
  // Sets the clock to an offset from the start, not from the previous call, and draws a new frame.
  // The width is checked each time, as the state's text changes length.
  const auto footer_at = [&](system_clock::duration after) {
    now = fixed_now + after;
    out.str("");
    display.render();
    const auto lines = lines_of(out.str());
    EXPECT_EQ(visible_width(lines.back()), 102u) << lines.back();
    return lines.back();
  };
  // Returns what set_connected wrote by itself; an empty string means that it did not redraw.
  const auto event_at = [&](system_clock::duration after, bool connected) {
    now = fixed_now + after;
    out.str("");
    display.set_connected(connected);
    return out.str();
  };
  const auto alert_at = [&](system_clock::duration after, QualityTier tier) {
    now = fixed_now + after;
    AlertRow row = apple();
    row.tier = tier;
    display.add_alert(row);
  };

  // Before any connection event the time runs from the display's construction, here three seconds
  // earlier.
  EXPECT_EQ(trim_rules(plain_text(footer_at(3s))), " connecting 0:03 - 09:08:10 - 0 alerts (compact) - v0.5.27 (3911ec38) - q ");
  // The reset that ends the state's colour also ends the dim style, so dim has to be set again for
  // the rest of the footer.
  EXPECT_NE(footer_at(3s).find(YELLOW + "connecting 0:03" + RESET + DIM), std::string::npos);

  // Each change of state redraws at once; the same state again does not.
  const std::string live = event_at(5s, true);
  EXPECT_NE(live.find(GREEN + "live" + RESET + DIM + " - 09:08:12 - 0 alerts"), std::string::npos) << live;
  EXPECT_EQ(event_at(6s, true), "");

  // An alert below the minimum tier is still a sign of life.
  alert_at(6s, QualityTier::C);
  // The refused alert came at 6 s. At 65 s it is 59 s old and the footer says plainly "live"; at
  // 66 s it is a full minute old and the age appears. The count stays at 0 alerts.
  EXPECT_EQ(trim_rules(plain_text(footer_at(65s))), " live - 09:09:12 - 0 alerts (compact) - v0.5.27 (3911ec38) - q ");
  EXPECT_EQ(trim_rules(plain_text(footer_at(66s))),
            " live, last alert 1:00 ago - 09:09:13 - 0 alerts (compact) - v0.5.27 (3911ec38) - q ");
  // An accepted alert counts as traffic as well, so the age disappears again.
  alert_at(67s, QualityTier::B);
  EXPECT_EQ(trim_rules(plain_text(footer_at(68s))), " live - 09:09:15 - 1 alerts (compact) - v0.5.27 (3911ec38) - q ");

  const std::string dead = event_at(70s, false);
  EXPECT_NE(dead.find(RED + "disconnected 0:00" + RESET + DIM), std::string::npos) << dead;
  // Counted from the disconnection at 70 s: 112 - 70 = 42.
  EXPECT_EQ(trim_rules(plain_text(footer_at(112s))),
            " disconnected 0:42 - 09:09:59 - 1 alerts (compact) - v0.5.27 (3911ec38) - q ");
  // Reporting the same state again neither redraws nor restarts the count: the next check still
  // measures from 70 s and reaches 1:02:03.
  EXPECT_EQ(event_at(120s, false), "");
  EXPECT_EQ(trim_rules(plain_text(footer_at(70s + 1h + 2min + 3s))),
            " disconnected 1:02:03 - 10:11:20 - 1 alerts (compact) - v0.5.27 (3911ec38) - q ");
  // A clock set back shows no time rather than a negative one.
  EXPECT_NE(plain_text(footer_at(10s)).find(" disconnected 0:00 - "), std::string::npos);
  EXPECT_NE(event_at(2h, true), "");
}

namespace {

// The three lines given here are a starting value; once the size is known, the height decides.
DisplayConfig fitting(DisplayMode mode) {
  DisplayConfig c = config(mode, 3);
  c.fit_terminal = true;
  return c;
}

}  // namespace

TEST_F(DisplayTest, FittingTheTerminalSizesTheTableToItsHeight) {
  // The legend takes 13 lines, the frame 4, the cursor's line 1.
  struct Case { DisplayMode mode; TerminalSize size; std::size_t lines; std::size_t height; } cases[] = {
      {DisplayMode::Compact, {24, 120}, 6, 10},     {DisplayMode::Standard, {24, 120}, 3, 10},
      {DisplayMode::Standard, {25, 102}, 3, 10},    {DisplayMode::Compact, {19, 102}, 1, 5},
      {DisplayMode::Compact, {18, 102}, 13, 17},    // no room for the legend as well: the table takes it all
      {DisplayMode::Compact, {6, 102}, 1, 5},       {DisplayMode::Standard, {7, 102}, 1, 6},
      {DisplayMode::Compact, {5000, 300}, 1000, 1004},
  };
  // For 24 rows, 24 - 13 - 4 - 1 leaves 6 lines: six compact alerts or three standard ones. At 25
  // rows the seventh line is too few for a fourth standard alert. At 18 nothing would be left, so
  // the legend is given up and 18 - 4 - 1 = 13. The last case shows the cap of 1000.
  for (const auto& c : cases) {
    Screen screen(fitting(c.mode));
    screen.display.resize(c.size);
    EXPECT_EQ(screen.display.display_lines(), c.lines) << c.size.rows << "x" << c.size.columns;
    EXPECT_EQ(screen.display.block_height(), c.height) << c.size.rows << "x" << c.size.columns;
    screen.display.print_header();
    // At start the legend is written whatever the height; the block is reserved below it.
    EXPECT_TRUE(screen.take().ends_with("Keywords\n\n" + std::string(c.height, '\n')));
    screen.display.render();
    // The render must write as many line feeds as print_header reserved.
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(screen.take(), '\n')), c.height);
  }
}

TEST_F(DisplayTest, AResizeRedrawsTheScreenAndKeepsTheRowsThatNoLongerFit) {
  Screen screen(fitting(DisplayMode::Compact));
  screen.display.resize({24, 120});
  screen.display.print_header();
  // Five alerts fit within the six lines that 24 rows allow, so all of them are on screen before
  // the resize.
  for (const std::string symbol : {"ONE", "TWO", "THREE", "FOUR", "FIVE"}) {
    AlertRow row = apple();
    row.symbol = symbol;
    screen.display.add_alert(row);
  }
  screen.take();

  // Small: the legend goes, two rows stay in view.
  screen.display.resize({7, 110});
  std::string frame = screen.take();
  // After a resize the old cursor position tells nothing reliable, so the frame starts from the
  // top left of a cleared screen instead of moving up.
  EXPECT_EQ(frame.rfind("\x1b[H\x1b[2J", 0), 0u);
  EXPECT_EQ(frame.find("Kavrel"), std::string::npos);
  EXPECT_NE(frame.find("FIVE"), std::string::npos);
  EXPECT_NE(frame.find("FOUR"), std::string::npos);
  EXPECT_EQ(frame.find("THREE"), std::string::npos);
  // In raw mode a line feed alone keeps the column: every one has a carriage return beside it.
  for (std::size_t at = frame.find('\n'); at != std::string::npos; at = frame.find('\n', at + 1))
    EXPECT_TRUE(frame[at - 1] == '\r' || at + 1 == frame.size() || frame[at + 1] == '\r') << at;
  EXPECT_NE(frame.find(" 5 alerts (compact) "), std::string::npos);

  // Large again: the legend and every row are back.
  screen.display.resize({40, 120});
  frame = screen.take();
  EXPECT_NE(frame.find("Kavrel"), std::string::npos);
  EXPECT_NE(frame.find("Quality Tiers:"), std::string::npos);
  for (const std::string symbol : {"ONE", "TWO", "THREE", "FOUR", "FIVE"}) EXPECT_NE(frame.find(symbol), std::string::npos);
  // The next frame goes back to the block's first line.
  screen.display.render();
  EXPECT_EQ(screen.take().rfind("\x1b[" + std::to_string(screen.display.block_height()) + "A", 0), 0u);
}

TEST_F(DisplayTest, ATerminalTooSmallForTheTableGetsAOneLineNotice) {
  // Sizes are given as rows and columns, while the notice prints columns first. Compact mode needs
  // 6 rows: 4 for the frame, one alert and the cursor's line; standard mode needs 7.
  struct Case { TerminalSize size; std::string notice; } cases[] = {
      {{24, 51}, "Terminal too small (51x24): the alert table needs "},  // cut to 50 columns
      {{5, 130}, "Terminal too small (130x5): the alert table needs 52x6"},
      {{3, 20}, "Terminal too small "},  // cut to the width, the last column left free
  };
  for (const auto& c : cases) {
    Screen screen(fitting(DisplayMode::Compact));
    screen.display.print_header();
    screen.take();
    screen.display.resize(c.size);
    // The notice takes at most one column less than the terminal has: 50 characters of it at 51
    // columns, 19 at 20.
    EXPECT_EQ(screen.take(), "\x1b[H\x1b[2J" + YELLOW + c.notice + RESET + "\r\n");
    // Alerts are kept but not drawn, and quitting blanks the notice.
    screen.display.add_alert(apple());
    screen.display.render();
    EXPECT_EQ(screen.take(), "");
    EXPECT_EQ(screen.display.alerts().size(), 1u);
    screen.display.clear();
    // While the notice stands, the block is one line high, so clearing goes up a single line.
    EXPECT_EQ(screen.take(), "\x1b[1A\r\x1b[K\n\x1b[1A\r");
  }
  // Too small from the start: the notice stands where the legend would.
  Screen screen(fitting(DisplayMode::Standard));
  screen.display.resize({6, 200});
  screen.display.print_header();
  // The size is known before anything is drawn, so the notice is written once, without clearing
  // the screen first.
  EXPECT_EQ(screen.take(), YELLOW + "Terminal too small (200x6): the alert table needs 52x7" + RESET + "\n");
}

TEST(MinTier, ParsesOnlyOneLetter) {
  // Any text other than a single a or b, in either case, gives C, the lowest tier, which lets
  // every alert through. Spaces are not trimmed, so " A" gives C as well.
  struct Case { std::string_view text; QualityTier tier; } cases[] = {
      {"A", QualityTier::A}, {"a", QualityTier::A}, {"B", QualityTier::B}, {"b", QualityTier::B},
      {"C", QualityTier::C}, {"", QualityTier::C},  {"AB", QualityTier::C}, {"x", QualityTier::C},
      {" A", QualityTier::C}, {"A ", QualityTier::C}};
  for (const auto& c : cases) EXPECT_EQ(parse_min_tier(c.text), c.tier) << c.text;
}

TEST(AlertList, KeepsTheNewestFirstWithinTheCap) {
  struct Case { std::size_t cap; int pushes; std::vector<std::string> expected; } cases[] = {
      {2, 3, {"3", "2"}},
      {3, 2, {"2", "1"}},
      {3, 7, {"7", "6", "5"}},
      {1, 4, {"4"}},
      {0, 3, {}},
  };
  // The pushes go past the cap by different amounts; seven into three replaces the kept rows more
  // than once. A cap of 0 must accept pushes and keep nothing.
  for (const auto& c : cases) {
    AlertList list(c.cap);
    for (int i = 1; i <= c.pushes; ++i) {
      AlertRow row;
      row.symbol = std::to_string(i);
      list.push_front(row);
    }
    std::vector<std::string> symbols;
    for (std::size_t i = 0; i < list.size(); ++i) symbols.push_back(list[i].symbol);
    EXPECT_EQ(symbols, c.expected) << "cap " << c.cap;
  }
}

namespace {

// A theme's escape sequences, written out here so the screens below are golden
// bytes rather than the display's own table read back.
struct Styles {
  std::string name;
  ThemeName theme;
  bool ascii;
  // These are all strings, so two values swapped in the table below would still compile. Their
  // order there has to follow this line.
  std::string up, down, caution, dim, volume, top, bottom, frame, title, mark;
  // Box-drawing characters unless a row of the table gives others; the two ascii rows do.
  std::string top_left = "┌", top_right = "┐", bottom_left = "└", bottom_right = "┘", rule = "─", bar = "│";
};

const std::string REVERSE = "\x1b[7m";
const Styles theme_styles[] = {
    {"default", ThemeName::Default, false, GREEN, RED, YELLOW, DIM, BLUE, MAGENTA, CYAN, CYAN, BOLD, REVERSE},
    {"colourblind", ThemeName::Colourblind, false, BLUE, "\x1b[38;5;208m", YELLOW, DIM, "\x1b[96m", MAGENTA, CYAN,
     CYAN, BOLD, REVERSE},
    {"light", ThemeName::Light, false, "\x1b[32m", "\x1b[31m", "\x1b[38;5;130m", "", "\x1b[34m", "\x1b[35m",
     "\x1b[38;5;30m", "\x1b[34m", BOLD, REVERSE},
    {"mono", ThemeName::Mono, false, BOLD, BOLD, "", "", "", "", "", "", BOLD, REVERSE},
    {"default, ascii", ThemeName::Default, true, GREEN, RED, YELLOW, DIM, BLUE, MAGENTA, CYAN, CYAN, BOLD, REVERSE,
     "+", "+", "+", "+", "-", "|"},
    {"mono, ascii", ThemeName::Mono, true, BOLD, BOLD, "", "", "", "", "", "", BOLD, REVERSE, "+", "+", "+", "+", "-",
     "|"},
};

// The legend's 13 lines in a theme's styles. The ascii setting changes the box alone, so the Greek
// letter in the last alert type is expected under each theme.
std::string expected_legend(const Styles& s) {
  return s.title + "Kavrel" + RESET + "\n" + s.dim + "Monitoring: quorvane.alerts.evaluated" + RESET + "\n\n" + s.dim +
         "Alert Types:" + RESET + "\n" + "  " + s.up + "H" + RESET + " HOD Break  " + s.down + "L" + RESET +
         " LOD Break  " + s.volume + "V" + RESET + " Vol Accel  " + s.top + "T" + RESET + " Top Rev  " + s.bottom +
         "B" + RESET + " Bot Rev  " + s.caution + "S" + RESET + " Squeeze  " + s.caution + "M" + RESET +
         " \xCE\xBCSqueeze\n\n" + s.dim + "Quality Tiers:" + RESET + "\n" + "  " + s.up + "A" + RESET + " High  " +
         s.caution + "B" + RESET + " Medium  " + s.dim + "C" + RESET + " Low\n\n" + s.dim + "Columns:" + RESET + "\n" +
         "  RS = Reverse Split Date (if recent)\n" + "  NEWS = Breaking News Keywords\n\n";
}

std::string themed_framed(const Styles& s, const std::string& text) {
  return START + s.frame + s.bar + RESET + " " + text + s.frame + s.bar + RESET + "\n";
}

// The main line of a row that differs from the reference alert in type, symbol, tier and news
// alone. `symbol` must come padded to 6 columns and `news` to 12. The mark follows the tier's
// style, so the one reset after the symbol ends both.
std::string themed_main(const Styles& s, const std::string& type_style, const std::string& code,
                        const std::string& tier_style, const std::string& symbol, const std::string& tier,
                        const std::string& news, bool marked = false) {
  return s.dim + "(14:30:05)" + RESET + "  " + type_style + code + RESET + " " + tier_style + (marked ? s.mark : "") +
         symbol + RESET + " " +
         "   $5.00" + " " + "  +3.46%" + " " + "  1.2M(  3.5x)" + " " + "USA" + " " + "      12.5M" + " " + "     " +
         " " + tier_style + tier + RESET + " " + s.dim + "14:30:00" + RESET + " " + news;
}

}  // namespace

// Each theme draws the legend, the rows of every tier, news of each kind, the
// watchlist's mark, the footer's states and the box in its own styles; the
// default theme is the table's own colours.
TEST_F(DisplayTest, GoldenScreenOfEachTheme) {
  for (const Styles& s : theme_styles) {
    SCOPED_TRACE(s.name);
    DisplayConfig settings = config(DisplayMode::Standard, 3);
    settings.theme = s.theme;
    settings.ascii = s.ascii;
    settings.show_connection = true;
    Screen screen(settings);
    FilterConfig watch;
    // Only LOW is watched, so one row of the frame carries the mark and the other two show that it
    // does not spread.
    watch.watchlist = {"LOW"};
    screen.display.set_filter(AlertFilter(watch));
    screen.display.print_header();
    // Ten line feeds reserve three standard rows of two lines and the 4 fixed lines.
    EXPECT_EQ(screen.take(), expected_legend(s) + std::string(10, '\n'));

    AlertRow fall = apple();
    fall.symbol = "FALL";
    fall.alert_type = AlertType::LodBreak;
    fall.alert_type_code = U'L';
    fall.tier = QualityTier::B;
    fall.tier_display = "B";
    AlertRow low = apple();
    low.symbol = "LOW";
    low.alert_type = AlertType::VolumeAcceleration;
    low.alert_type_code = U'V';
    low.tier = QualityTier::C;
    low.tier_display = "C";
    screen.display.add_alert(apple());
    screen.display.add_alert(fall);
    screen.display.add_alert(low);
    // Three headlines for the three news styles: negative sentiment is drawn as a fall, positive
    // as a rise, and a missing one in the caution style.
    screen.display.apply_news("FALL", "Offering priced", std::nullopt, {"offering"}, -0.9f);
    screen.display.apply_news("LOW", "Quiet news", std::nullopt, {"pr"}, std::nullopt);
    screen.display.apply_news("AAPL", "FDA approves drug", std::nullopt, {"fda"}, 0.9f);
    screen.take();
    // The change of state draws the frame compared below; the output up to here has been dropped.
    screen.display.set_connected(true);

    const auto headline = [&](const std::string& style, const std::string& text) {
      // The indent of 14, the marker of 3 and the 82 columns for text and padding make 99.
      return spaces(14) + style + ">> " + text + spaces(82 - text.size()) + RESET;
    };
    // Without its escape sequences the footer is 64 columns wide, so 18 rules go on either side of
    // it.
    const std::string footer = s.dim + " " + s.up + "live" + RESET + s.dim +
                               " - 09:08:07 - 3 alerts (standard) - v0.5.27 (3911ec38) - q ";
    const std::string top = START + s.frame + s.top_left + s.rule + " ALERTS " + repeat(s.rule, 91) + s.top_right +
                            RESET + "\n";
    const std::string expected =
        "\x1b[10A" + START + "\n" + top + themed_framed(s, s.dim + HEADER + RESET) +
        themed_framed(s, themed_main(s, s.volume, "V", s.dim, "LOW   ", "C", "pr" + spaces(10), true)) +
        themed_framed(s, headline(s.caution, "Quiet news")) +
        themed_framed(s, themed_main(s, s.down, "L", s.caution, "FALL  ", "B", "offering    ")) +
        themed_framed(s, headline(s.down, "Offering priced")) +
        themed_framed(s, themed_main(s, s.up, "H", s.up, "AAPL  ", "A", "fda" + spaces(9))) +
        themed_framed(s, headline(s.up, "FDA approves drug")) + START + s.frame + s.bottom_left + repeat(s.rule, 18) +
        footer + s.frame + repeat(s.rule, 18) + s.bottom_right + RESET + "\n";
    EXPECT_EQ(screen.take(), expected);

    // The footer's other states, and the notice, in the theme's styles.
    screen.display.set_connected(false);
    EXPECT_NE(screen.take().find(s.dim + " " + s.down + "disconnected 0:00" + RESET + s.dim + " - 09:08:07"),
              std::string::npos);
    screen.display.show_notice("filters kept: bad", true);
    // The notice stands where the version was.
    EXPECT_NE(screen.take().find(" - " + s.caution + "filters kept: bad" + s.dim + " - q "), std::string::npos);
  }
}

// What each theme promises of every byte it writes: light has no yellow and no
// dim text; mono has no colour at all, only bold and reverse.
TEST_F(DisplayTest, ThemesKeepTheirPromisesInEveryState) {
  // A theme is checked against a list of what it must not write or a list of all it may write. An
  // empty `allowed` means that just the forbidden list applies.
  struct Case { ThemeName theme; std::vector<std::string> allowed; std::vector<std::string> forbidden; } cases[] = {
      {ThemeName::Light, {}, {"\x1b[93m", "\x1b[33m", "\x1b[2m", "\x1b[90m", "\x1b[37m"}},
      {ThemeName::Mono, {"\x1b[0m", "\x1b[1m", "\x1b[7m", "\x1b[K", "\x1b[H", "\x1b[2J"}, {}},
  };
  for (const auto& c : cases) {
    DisplayConfig settings = config(DisplayMode::Standard, 2);
    settings.theme = c.theme;
    settings.show_connection = true;
    settings.fit_terminal = true;
    system_clock::time_point now = fixed_now;
    std::ostringstream out;
    AlertDisplay display(settings, QualityTier::C, version, out, [&now] { return now; });
    display.print_header();
    display.add_alert(apple());
    display.set_connected(true);
    now += 2min;  // a quiet feed: "last alert ... ago"
    display.render();
    // The states follow one another so that each leaves its styles in `out`. The shrinking resize
    // has to come last, as the table is not drawn once the terminal is too small.
    display.set_connected(false);
    display.set_paused(true);
    display.show_notice("filters kept: bad", true);
    display.resize({3, 20});  // the too-small notice
    const std::string written = out.str();
    for (const std::string& sequence : c.forbidden) EXPECT_EQ(written.find(sequence), std::string::npos) << sequence;
    if (c.allowed.empty()) continue;
    for (std::size_t i = written.find('\x1b'); i != std::string::npos; i = written.find('\x1b', i + 1)) {
      const std::string_view rest = std::string_view(written).substr(i);
      // Recognises a cursor movement of any height, such as ESC [ 10 A: at least one digit after
      // the bracket, then an A. Without a character after the digits the search gives npos, which
      // must not be used as an index.
      const std::size_t digits_end = rest.find_first_not_of("0123456789", 2);
      const bool cursor_up = digits_end > 2 && digits_end != std::string_view::npos && rest[digits_end] == 'A';
      const bool allowed =
          cursor_up || std::ranges::any_of(c.allowed, [&](const std::string& s) { return rest.starts_with(s); });
      EXPECT_TRUE(allowed) << "at " << i << ": " << rest.substr(0, 8);
    }
  }
}

// With fit_terminal the table takes the terminal's width: every line of the
// frame is exactly as wide as the terminal, whatever its width from the
// narrowest layout up, and at the table's own width every byte is as without it.
TEST_F(DisplayTest, FittingTheTerminalSizesTheTableToItsWidth) {
  AlertRow news = apple();
  news.symbol = "NEWS";
  // The row has to be both cut and padded over the range of widths: the 120-character headline is
  // too long at 102 columns and leaves space at 230.
  news.float_display = "12.5M(13%)";
  news.has_breaking_news = true;
  news.breaking_news_keywords = {"earnings", "fda", "merger"};
  news.news_headline = std::string(120, 'h');
  for (DisplayMode mode : {DisplayMode::Compact, DisplayMode::Standard}) {
    // 52 is the narrowest width the table accepts, as the too-small notice says. Going through
    // every width catches a wrong column at the points where the layout changes.
    for (std::size_t columns = 52; columns <= 230; ++columns) {
      SCOPED_TRACE(std::to_string(columns) + (mode == DisplayMode::Compact ? " compact" : " standard"));
      DisplayConfig settings = fitting(mode);
      settings.show_connection = true;
      Screen screen(settings);
      screen.display.resize({30, columns});
      screen.display.print_header();
      // The legend leaves the last column free, while the table's own lines below fill the full
      // width.
      for (const std::string& line : lines_of(screen.take())) EXPECT_LE(terminal_columns(line), columns - 1) << line;
      screen.display.add_alert(apple());
      screen.display.add_alert(news);
      screen.take();
      screen.display.render();
      const std::vector<std::string> lines = lines_of(screen.take());
      ASSERT_EQ(lines.size(), screen.display.block_height());
      for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(terminal_columns(lines[i]), columns) << lines[i];
    }
  }

  // At the table's own width, fitting changes no byte.
  const auto frame = [&](bool fit) {
    DisplayConfig settings = config(DisplayMode::Standard, 3);
    settings.fit_terminal = fit;
    Screen screen(settings);
    // 25 rows leave 25 - 18 = 7 lines, or three standard alerts. That equals the fixed setting, so
    // the two outputs can be compared in full.
    if (fit) screen.display.resize({25, 102});
    screen.display.print_header();
    screen.display.add_alert(apple());
    screen.display.add_alert(news);
    screen.display.render();
    return screen.take();
  };
  EXPECT_EQ(frame(true), frame(false));
}

TEST_F(DisplayTest, An80ColumnTerminalShowsTheColumnsThatMatter) {
  Screen screen(fitting(DisplayMode::Standard));
  screen.display.resize({24, 80});
  screen.display.print_header();
  // The legend's line of alert types is split to fit.
  std::vector<std::string> header;
  for (const std::string& line : lines_of(screen.take())) header.push_back(plain_text(line));
  const auto types = std::ranges::find(header, "  H HOD Break  L LOD Break  V Vol Accel  T Top Rev");
  ASSERT_NE(types, header.end());
  // The seven alert types do not fit in 80 columns, so the remaining three go on the next line
  // with the same indent.
  EXPECT_EQ(types[1], "  B Bot Rev  S Squeeze  M \xCE\xBCSqueeze");
  AlertRow row = apple();
  // The percentage no longer fits in the FLOAT cell, which is 6 columns wide here. It is left out
  // whole, so the cell shows "12.5M" and not a cut-off bracket.
  row.float_display = "12.5M(13%)";
  screen.display.add_alert(row);
  const std::string frame = plain_text(screen.take());
  EXPECT_NE(frame.find("│ (ALRT)      T SYMBOL    PRICE    MOVE%         VOLUME  FLOAT T NEWS          │"),
            std::string::npos)
      << frame;
  EXPECT_NE(frame.find("│ (14:30:05)  H AAPL      $5.00   +3.46%   1.2M(  3.5x)  12.5M A " + spaces(14) + "│"),
            std::string::npos)
      << frame;
  EXPECT_NE(frame.find("│" + spaces(15) + "Apple Inc. | Technology/Consumer Electronics | benzinga" + spaces(8) + "│"),
            std::string::npos)
      << frame;
  // Together with the header line above this shows the trade: CTY, RS and BARTIME are gone, and
  // NEWS has 14 columns instead of 12.
  EXPECT_EQ(frame.find("BARTIME"), std::string::npos);
  EXPECT_EQ(frame.find("(13%)"), std::string::npos);
}

TEST_F(DisplayTest, AWideTerminalGivesTheTextColumnsTheExtraWidth) {
  Screen screen(fitting(DisplayMode::Standard));
  screen.display.resize({24, 200});
  screen.display.print_header();
  AlertRow row = apple();
  row.company_name = "Consolidated Interplanetary Holdings Incorporated";  // 49 characters
  AlertRow news = apple();
  news.has_breaking_news = true;
  news.breaking_news_keywords = {"earnings", "fda", "merger", "guidance"};
  // Too long for the 79 columns a headline has in the 102-column table, but 98 more columns make
  // room for it uncut.
  news.news_headline = std::string(150, 'h');
  screen.display.add_alert(row);
  screen.display.add_alert(news);
  const std::string frame = plain_text(screen.take());
  // The four keywords joined take 28 columns, which the usual cell of 12 would cut.
  EXPECT_NE(frame.find(" earnings,fda,merger,guidance "), std::string::npos) << frame;
  EXPECT_NE(frame.find(">> " + std::string(150, 'h') + " "), std::string::npos) << frame;
  EXPECT_NE(frame.find("Consolidated Interplanetary Holdings Incorporated | "), std::string::npos) << frame;
  // All 98 additional columns go to the NEWS cell: 12 + 98 = 110, and the heading itself takes 4
  // of them.
  EXPECT_NE(frame.find("NEWS" + spaces(110 - 4) + "│"), std::string::npos) << frame;
}
