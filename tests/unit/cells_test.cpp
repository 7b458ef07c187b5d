#include "display/cells.hpp"
#include "display/char_width.hpp"
#include "display/colours.hpp"
#include "display/text.hpp"
#include "system_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

using namespace kavrel_tui;
using namespace kavrel_test;
using namespace std::chrono;
using namespace std::string_literals;

namespace {

sys_seconds at(int y, unsigned m, unsigned d, int h, int min, int s) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

const std::string fffd = "\xEF\xBF\xBD";

}  // namespace

TEST(PrintableText, ReplacesControlsAndInvalidBytes) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"AAPL", "AAPL"},
      {"", ""},
      {"A\x1b[2J", "A" + fffd + "[2J"},            // ESC never reaches the terminal
      {"\a\t\n\r", fffd + fffd + fffd + fffd},      // C0
      {"x\x7fy", "x" + fffd + "y"},                 // DEL
      {"\xC2\x9B" "31m", fffd + "31m"},             // C1 CSI as a code point
      {"\x9B" "31m", fffd + "31m"},                 // C1 as a raw byte
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},     // no-break space and é stay
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"\xF0\x9F\x9A\x80", "\xF0\x9F\x9A\x80"},     // a four-byte character
      {"\xFF", fffd},
      {"\xE2\x82", fffd + fffd},                    // cut short
      {"\xC0\xAF", fffd + fffd},                    // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},         // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.input), c.expected) << c.input;
    std::string in_place = c.input;
    make_printable(in_place);
    EXPECT_EQ(in_place, c.expected) << c.input;
  }
}

TEST(PrintableText, CountsAndCutsCharacters) {
  EXPECT_EQ(char_count("\xCE\xBCSqueeze"), 8u);
  EXPECT_EQ(first_chars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(first_chars("abc", 5), "abc");
  EXPECT_EQ(first_chars("abc", 0), "");
  EXPECT_EQ(shorten("abcdef", 6), "abcdef");
  EXPECT_EQ(shorten("abcdefg", 6), "abc...");
  std::string padded;
  append_left_in(padded, "\xC3\xA9", 3);
  append_right_in(padded, "ab", 3);
  append_right_in(padded, "long", 3);
  EXPECT_EQ(padded, "\xC3\xA9   ablong");
}

TEST(Cells, ColumnHeader) {
  const std::string expected = "(ALRT)      T "s + "SYMBOL" + " " + "   PRICE" + " " + "   MOVE%" + " " +
                               "        VOLUME" + " " + "CTY" + " " + "      FLOAT" + " " + "   RS" + " T " +
                               " BARTIME" + " " + "NEWS        ";
  EXPECT_EQ(column_header_text(), expected);
  EXPECT_EQ(char_count(column_header_text()), 99u);
}

TEST(Cells, Price) {
  struct Case { double price; std::string expected; } cases[] = {
      {5, "   $5.00"}, {12345.678, "$12345.68"}, {0.125, "   $0.12"}, {0.375, "   $0.38"}, {1234.5, "$1234.50"}};
  for (const auto& c : cases) EXPECT_EQ(price_cell(c.price), c.expected) << c.price;
}

TEST(Cells, Move) {
  struct Case { double move; std::string expected; } cases[] = {
      {3.456, "  +3.46%"}, {-0.5, "  -0.50%"}, {0, "  +0.00%"}, {-123.456, "-123.46%"}, {1234.5, "+1234.50%"}};
  for (const auto& c : cases) EXPECT_EQ(move_cell(c.move), c.expected) << c.move;
}

TEST(Cells, Volume) {
  struct Case { std::string display; double ratio; std::string expected; } cases[] = {
      {"1.2M", 3.46, "  1.2M(  3.5x)"},
      {"1.2M", 1000, "  1.2M( >999x)"},
      {"1.2M", 999.94, "  1.2M(999.9x)"},
      {"1.2M", 999.95, "  1.2M( >999x)"},
      {"850K", 0.04, "  850K(  0.0x)"},
      {"12.34M", 12.25, "12.34M( 12.2x)"},   // the binary value of 12.25 rounds to even
      {"123.45M", 2, "123.45M(  2.0x)"},     // a wider volume text widens the cell
  };
  for (const auto& c : cases) EXPECT_EQ(volume_cell(c.display, c.ratio), c.expected) << c.ratio;
  EXPECT_EQ(ratio_text(3.46), "3.5");
  EXPECT_EQ(ratio_text(1000), ">999");
}

TEST(Cells, CountryAndFloat) {
  struct Case { std::optional<std::string> value; std::string country; std::string floats; } cases[] = {
      {"USA", "USA", "        USA"},
      {"US", " US", "         US"},
      {"CHNA", "CHNA", "       CHNA"},
      {"12.5M shares", "12.5M shares", "12.5M shares"},
      {std::nullopt, "---", "         --"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(country_cell(c.value), c.country);
    EXPECT_EQ(float_cell(c.value), c.floats);
  }
}

TEST(Cells, TimesAreLocalAndSplitDatesUtc) {
  use_time_zone("XST-2");
  const Instant late_evening_utc = at(2024, 3, 15, 23, 30, 5) + milliseconds(999);
  EXPECT_EQ(local_time_text(late_evening_utc), "01:30:05");
  EXPECT_EQ(time_cell(late_evening_utc), "(01:30:05)");
  EXPECT_EQ(bar_time_cell(late_evening_utc), "01:30:05");
  EXPECT_EQ(bar_time_cell(std::nullopt), "--------");
  // The local date is already the 16th; the split date is the UTC one.
  EXPECT_EQ(reverse_split_cell(late_evening_utc), "03/15");
  EXPECT_EQ(reverse_split_cell(std::nullopt), "     ");
  EXPECT_EQ(utc_month_day_text(at(2023, 12, 1, 0, 0, 0)), "12/01");
  use_time_zone("UTC0");
  EXPECT_EQ(local_time_text(late_evening_utc), "23:30:05");
  EXPECT_EQ(local_time_text(at(1969, 12, 31, 23, 59, 59) + milliseconds(500)), "23:59:59");
}

TEST(Cells, Code) {
  struct Case { char32_t code; std::string expected; } cases[] = {
      {U'H', "H"}, {U'\u03BC', "\xCE\xBC"}, {0x1B, fffd}, {0x7F, fffd}, {0x9B, fffd}, {0xD800, fffd}, {0x110000, fffd}};
  for (const auto& c : cases) EXPECT_EQ(code_cell(c.code), c.expected) << static_cast<unsigned>(c.code);
}

TEST(Cells, News) {
  using Keywords = std::vector<std::string>;
  struct Case { bool breaking; Keywords keywords; std::string expected; } cases[] = {
      {true, {"earnings", "fda"}, "earnings,fda"},
      {true, {"earnings", "fda", "merger"}, "earnings,..."},
      {true, {"fda"}, "fda         "},
      {true, {}, "            "},
      {false, {"fda"}, "            "},
      {true, {"abcdefghijklm"}, "abcdefghi..."},
      // 12 bytes fit whole; 14 bytes are cut by characters and padded back to 12.
      {true, {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9      "},
      {true, {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...  "},
  };
  for (const auto& c : cases) {
    const std::string cell = news_cell(c.breaking, c.keywords);
    EXPECT_EQ(cell, c.expected);
    EXPECT_EQ(char_count(cell), 12u);
  }
}

TEST(Cells, Headline) {
  const std::string exactly_82(82, 'h');
  const std::string long_83 = std::string(79, 'x') + "yyyy";
  struct Case { std::optional<std::string> headline; std::string expected; } cases[] = {
      {std::nullopt, "Breaking news available"},
      {"FDA approves drug", "FDA approves drug"},
      {exactly_82, exactly_82},
      {long_83, std::string(79, 'x') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(headline_text(c.headline), c.expected);
}

// What a view of its own (a selection, say) takes from each theme.
TEST(Theme, SelectionStylesInEveryTheme) {
  for (ThemeName name : {ThemeName::Default, ThemeName::Colourblind, ThemeName::Light, ThemeName::Mono}) {
    EXPECT_EQ(make_theme(name).selected, "\x1b[7m");
    EXPECT_EQ(make_theme(name).selection_marker, "\xE2\x96\xB6");
    EXPECT_EQ(make_theme(name, true).selection_marker, ">");
    EXPECT_EQ(make_theme(name, true).box.vertical, "|");
  }
  EXPECT_EQ(resolve_auto(ThemeName::Auto, true), ThemeName::Mono);
  EXPECT_EQ(resolve_auto(ThemeName::Auto, false), ThemeName::Default);
  EXPECT_EQ(resolve_auto(ThemeName::Light, true), ThemeName::Light);
}

TEST(Cells, SentimentColour) {
  struct Case { std::optional<float> sentiment; std::string_view expected; } cases[] = {
      {0.7f, colour::green},   {0.95f, colour::green}, {0.69f, colour::yellow}, {0.0f, colour::yellow},
      {-0.69f, colour::yellow}, {-0.7f, colour::red},   {-1.0f, colour::red},    {std::nullopt, colour::yellow},
  };
  for (const auto& c : cases) EXPECT_EQ(make_theme().of_sentiment(c.sentiment), c.expected);
}

TEST(Cells, CompanyText) {
  using Text = std::optional<std::string>;
  const std::string name_31 = "Abcdefghij Klmnopqrst Uvwxyzabc";
  const std::string long_sector(40, 's');
  struct Case { Text name; Text sector; Text industry; Text source; std::string expected; } cases[] = {
      {"Apple Inc.", "Technology", "Consumer Electronics", "benzinga",
       "Apple Inc. | Technology/Consumer Electronics | benzinga"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "-- | -- | --"},
      {name_31, "Technology", "Semiconductor Equipment & Materials", "polygon",
       "Abcdefghij Klmnopqrst Uvwxy... | Technology/Semiconductor Equipme... | polygon"},
      {"X", long_sector, std::nullopt, "s", "X | " + long_sector + " | s"},   // one part alone is never cut
      {"X", std::nullopt, "Banks", std::nullopt, "X | Banks | --"},
      {"X", "Technology", "Semiconductor", std::string(80, 'z'),
       "X | Technology/Semiconductor | " + std::string(51, 'z') + "..."},
  };
  for (const auto& c : cases) {
    quorvane_common::alerts::AlertRow row;
    row.company_name = c.name;
    row.sector = c.sector;
    row.industry = c.industry;
    row.data_source = c.source;
    EXPECT_EQ(company_text(row), c.expected);
  }
}

// Widths in terminal columns: the compiled-in table against the C
// library's own of the same Unicode version (Debian 12: glibc 2.36 and the table
// both Unicode 14.0), asked here only as a second opinion.
TEST(DisplayWidth, EveryCodePointAsTheCLibraryOfTheSameUnicodeVersion) {
  if (!c_library_width(U'a')) GTEST_SKIP() << "the C library has no width table in a UTF-8 locale";
  std::size_t compared = 0;
  for (char32_t c = 0x20; c <= 0x10FFFF; ++c) {
    if (!is_printable_code_point(c)) continue;
    const std::optional<int> theirs = c_library_width(c);
    if (!theirs) continue;  // unassigned: the C library knows no width, the table says one column
    ++compared;
    ASSERT_EQ(char_width(c), static_cast<std::size_t>(*theirs)) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_GT(compared, 250'000u);
}

TEST(DisplayWidth, CodePoints) {
  struct Case { char32_t c; std::size_t width; } cases[] = {
      {U'A', 1},      {U'\u00E9', 1},  {U'\u00AD', 1},   // soft hyphen is drawn
      {U'\u0301', 0}, {U'\u20DD', 0},  {U'\u200B', 0},  {U'\u200D', 0}, {U'\uFE0F', 0}, {U'\uFEFF', 0},
      {U'\u1161', 0}, {U'\uD7B0', 0},  // Hangul medial vowels join the syllable
      {U'\u65E5', 2}, {U'\uAC00', 2},  {U'\uFF21', 2},  {U'\U0001F680', 2}, {U'\U0001F3FB', 2}, {U'\U00020000', 2},
      {U'\U0002FFFD', 2},              // unassigned, but in the ideographic plane
      {U'\u2764', 1}, {U'\U0001F1FA', 1}, {U'\uFFFD', 1}, {U'\u0600', 1},  // a prepended concatenation mark is drawn
  };
  for (const auto& c : cases) EXPECT_EQ(char_width(c.c), c.width) << std::hex << static_cast<unsigned>(c.c);
}

TEST(DisplayWidth, Texts) {
  struct Case { std::string text; std::size_t width; } cases[] = {
      {"", 0},
      {"AAPL", 4},
      {"Soci\xC3\xA9t\xC3\xA9", 7},                            // precomposed é
      {"Cafe\xCC\x81", 4},                                     // e + combining acute
      {"Z\xCC\xB5\xCC\xB6" "a\xCC\xB7", 2},                    // stacked marks
      {"A\xE2\x80\x8B" "B", 2},                                // zero width space
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},                         // 日本
      {"\xF0\x9F\x9A\x80 up", 5},                              // 🚀
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 4},      // 👨 ZWJ 👩: each emoji counted
      {"\xE1\x84\x80\xE1\x85\xA1", 2},                         // conjoining jamo: one syllable
      {"\xFF" "a", 2},                                         // an invalid byte is drawn as one character
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(PrintableText, ReplacesBidirectionalControls) {
  const char32_t controls[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
  for (char32_t c : controls) {
    std::string text = "A";
    append_utf8(text, c);
    text += "B";
    EXPECT_EQ(printable(text), "A" + fffd + "B") << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(code_cell(c), fffd);
  }
  // The marks (LRM, RLM, ALM) reorder nothing around them: they stay, zero columns wide.
  const std::string marks = "A\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C" "B";
  EXPECT_EQ(printable(marks), marks);
  EXPECT_EQ(display_width(marks), 2u);
}

TEST(PrintableText, FirstColumnsEndsBetweenCharacters) {
  const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
  struct Case { std::string text; std::size_t columns; std::string expected; } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {nihongo, 6, nihongo},
      {nihongo, 5, "\xE6\x97\xA5\xE6\x9C\xAC"},  // the third would straddle the cut
      {nihongo, 1, ""},
      {"Cafe\xCC\x81 au lait", 4, "Cafe\xCC\x81"},  // the mark stays with its e
      {"ab\xE2\x80\x8B" "cd", 2, "ab\xE2\x80\x8B"},
      {"ab\xE6\x97\xA5", 3, "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_columns(c.text, c.columns), c.expected) << c.text << " " << c.columns;
}

TEST(Cells, ShortenedAndPaddedByColumns) {
  const std::string kabu = "\xE6\xA0\xAA";  // 株, two columns
  std::string wide_30;
  for (int i = 0; i < 15; ++i) wide_30 += kabu;
  // 31 columns: 27 columns take 13 wide characters (26), then "...".
  const std::string wide_31 = wide_30 + "x";
  std::string wide_13;
  for (int i = 0; i < 13; ++i) wide_13 += kabu;
  struct Case { std::string text; std::size_t limit; std::string expected; } cases[] = {
      {wide_30, 30, wide_30},
      {wide_31, 30, wide_13 + "..."},
      {"x" + wide_30, 30, "x" + wide_13 + "..."},  // 27 columns exactly
      {std::string(30, 'e') + "\xCC\x81", 30, std::string(30, 'e') + "\xCC\x81"},  // the mark takes no column
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shorten(c.text, c.limit), c.expected) << c.text;
    EXPECT_LE(display_width(shorten(c.text, c.limit)), c.limit);
  }
  std::string padded;
  append_left_in(padded, kabu, 6);
  append_right_in(padded, "e\xCC\x81", 3);
  EXPECT_EQ(padded, kabu + "    " + "  e\xCC\x81");

  EXPECT_EQ(country_cell("\xE6\x97\xA5"), " \xE6\x97\xA5");
  EXPECT_EQ(float_cell(kabu + kabu), std::string(7, ' ') + kabu + kabu);
  EXPECT_EQ(code_cell(U'\u0301'), "\xCC\x81 ");  // a zero-width code still fills its column
  EXPECT_EQ(code_cell(U'\u682A'), kabu);         // a wide one is written whole
  // 日本語,株価 is 16 bytes: cut to 9 columns (日本語,株) and "...".
  EXPECT_EQ(news_cell(true, {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE6\xA0\xAA\xE4\xBE\xA1"}),
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E," + kabu + "...");
  // 日本語株 is 12 bytes and 8 columns: whole, padded to 12 columns.
  EXPECT_EQ(news_cell(true, {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" + kabu}),
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" + kabu + "    ");
  // 9 columns end inside the third wide keyword character: 8 columns, "...", one space.
  EXPECT_EQ(news_cell(true, {"a" + kabu + kabu + kabu + kabu + kabu}), "a" + kabu + kabu + kabu + kabu + "...");
  EXPECT_EQ(news_cell(true, {kabu + kabu + kabu + kabu + kabu}), kabu + kabu + kabu + kabu + "... ");
}

// Below the table's width columns give way, least important first; above it
// the news keywords take the extra columns. The header follows.
TEST(Layout, ColumnsGiveWayByPriorityAndTheNewsTakesWhatIsLeft) {
  using namespace columns;
  struct Case {
    std::size_t columns;
    std::vector<Id> left_out;
    std::size_t float_width, news_width;
    std::string header;
  } cases[] = {
      {102, {}, 11, 12,
       "(ALRT)      T SYMBOL    PRICE    MOVE%         VOLUME CTY       FLOAT    RS T  BARTIME NEWS        "},
      {101, {BarTime}, 11, 20,
       "(ALRT)      T SYMBOL    PRICE    MOVE%         VOLUME CTY       FLOAT    RS T NEWS                "},
      {80, {BarTime, ReverseSplit, Country}, 6, 14,
       "(ALRT)      T SYMBOL    PRICE    MOVE%         VOLUME  FLOAT T NEWS          "},
      {78, {BarTime, ReverseSplit, Country}, 6, 12,
       "(ALRT)      T SYMBOL    PRICE    MOVE%         VOLUME  FLOAT T NEWS        "},
      {77, {BarTime, ReverseSplit, Country, Time}, 6, 23,
       "T SYMBOL    PRICE    MOVE%         VOLUME  FLOAT T NEWS                   "},
      {66, {BarTime, ReverseSplit, Country, Time}, 6, 12,
       "T SYMBOL    PRICE    MOVE%         VOLUME  FLOAT T NEWS        "},
      {65, {BarTime, ReverseSplit, Country, Time, Float}, 0, 18,
       "T SYMBOL    PRICE    MOVE%         VOLUME T NEWS              "},
      {64, {BarTime, ReverseSplit, Country, Time, Float}, 0, 17,
       "T SYMBOL    PRICE    MOVE%         VOLUME T NEWS             "},
      {52, {BarTime, ReverseSplit, Country, Time, Float}, 0, 5, "T SYMBOL    PRICE    MOVE%         VOLUME T NEWS "},
      {130, {}, 11, 40,
       "(ALRT)      T SYMBOL    PRICE    MOVE%         VOLUME CTY       FLOAT    RS T  BARTIME NEWS" +
           std::string(36, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const auto layout = layout_for(c.columns);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->table_width(), c.columns);
    for (std::size_t i = 0; i < count; ++i) {
      const auto id = static_cast<Id>(i);
      const bool out = std::ranges::find(c.left_out, id) != c.left_out.end() || (id == Float && c.float_width == 0);
      EXPECT_EQ(layout->shown(id), !out) << i;
    }
    EXPECT_EQ(layout->width(Float), c.float_width);
    EXPECT_EQ(layout->width(News), c.news_width);
    EXPECT_EQ(column_header_text(*layout), c.header);
    EXPECT_EQ(display_width(column_header_text(*layout)), layout->line_width());
  }
  EXPECT_EQ(narrowest_table_width, 52u);
  EXPECT_FALSE(layout_for(51));
  EXPECT_FALSE(layout_for(0));
}

TEST(Layout, NarrowAndWideCells) {
  EXPECT_EQ(float_cell("12.5M(13%)", 6), " 12.5M");
  EXPECT_EQ(float_cell("12.5M(13%)"), " 12.5M(13%)");
  EXPECT_EQ(float_cell("2.5B", 6), "  2.5B");
  EXPECT_EQ(float_cell(std::nullopt, 6), "    --");
  EXPECT_EQ(news_cell(true, {"earnings", "fda", "merger"}, 30), "earnings,fda,merger           ");
  EXPECT_EQ(news_cell(true, {"earnings", "fda", "merger"}, 5), "ea...");
  EXPECT_EQ(news_cell(false, {"fda"}, 5), "     ");

  AlertRow row;
  row.company_name = std::string(40, 'n');
  row.sector = std::string(20, 's');
  row.industry = std::string(20, 'i');
  row.data_source = "benzinga";
  // At the table's width the name and sector are shortened; ten columns wider,
  // each gets five more.
  EXPECT_EQ(company_text(row), std::string(27, 'n') + "... | " + std::string(20, 's') + "/" + std::string(11, 'i') +
                                   "... | benzinga");
  EXPECT_EQ(company_text(row, 95), std::string(32, 'n') + "... | " + std::string(20, 's') + "/" +
                                       std::string(16, 'i') + "... | benzinga");
  EXPECT_EQ(company_text(row, 40), std::string(27, 'n') + "... | ssss...");
  EXPECT_EQ(headline_text(std::string(100, 'h'), 120), std::string(100, 'h'));
}

TEST(PrintableText, FirstColumnsOfStyledTextKeepsEveryEscape) {
  const std::string text = "\x1b[2m ab\x1b[92mcd\x1b[0m\x1b[2mef";
  EXPECT_EQ(first_columns_styled(text, 10), text);
  EXPECT_EQ(first_columns_styled(text, 4), "\x1b[2m ab\x1b[92mc\x1b[0m\x1b[2m");
  EXPECT_EQ(first_columns_styled(text, 2), "\x1b[2m a\x1b[92m\x1b[0m\x1b[2m");
  EXPECT_EQ(first_columns_styled("\xE6\xA0\xAA" "x", 1), "");
}
