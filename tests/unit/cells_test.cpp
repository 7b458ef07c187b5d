#include "display/cells.hpp"
#include "display/colours.hpp"
#include "display/text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

using namespace kavrel_tui;
using namespace std::chrono;
using namespace std::string_literals;

namespace {

// A fixed zone two hours east of UTC, given as a POSIX rule so no zone files are needed.
void use_time_zone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

Instant at(int y, unsigned m, unsigned d, int h, int min, int s) {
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

TEST(Cells, SentimentColour) {
  struct Case { std::optional<float> sentiment; std::string_view expected; } cases[] = {
      {0.7f, colour::green},   {0.95f, colour::green}, {0.69f, colour::yellow}, {0.0f, colour::yellow},
      {-0.69f, colour::yellow}, {-0.7f, colour::red},   {-1.0f, colour::red},    {std::nullopt, colour::yellow},
  };
  for (const auto& c : cases) EXPECT_EQ(sentiment_colour(c.sentiment), c.expected);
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
