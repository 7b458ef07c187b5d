// Each place peer text goes gets its own escapes, from one routine.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/escape.hpp"

using quorvane_common::text::append_escaped;
using quorvane_common::text::Escapes;
using quorvane_common::text::needs_escaping;

namespace {

struct Case {
  std::string_view input;
  std::string_view json;
  std::string_view quoted;
  std::string_view log_line;
};


const Case cases[] = {
    {"AAPL", "AAPL", "AAPL", "AAPL"},
    {"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye", "say \\\"hi\\\" \\\\ bye", "say \"hi\" \\ bye"},
    {"a\nb\rc\td", "a\\nb\\rc\\td", "a\\nb\\rc\\td", "a\\u{a}b\\u{d}c\td"},
    {"\b\f", "\\b\\f", "\\u{8}\\u{c}", "\\u{8}\\u{c}"},
    {"\x1b[2J", "\\u001b[2J", "\\u{1b}[2J", "\\u{1b}[2J"},
    {std::string_view("\0x", 2), "\\u0000x", "\\u{0}x", "\\u{0}x"},
    {"del\x7f", "del\x7f", "del\x7f", "del\\u{7f}"},
    {"\xC2\x9B" "1m", "\xC2\x9B" "1m", "\xC2\x9B" "1m", "\\u{9b}1m"},
    // A C2 lead byte before a character outside C1 is plain text, and so are
    // bytes that are not UTF-8.
    {"\xC2\xA9 \xff", "\xC2\xA9 \xff", "\xC2\xA9 \xff", "\xC2\xA9 \xff"},
    {"\xC2", "\xC2", "\xC2", "\xC2"},
    {"株式 ✓", "株式 ✓", "株式 ✓", "株式 ✓"},
};

std::string escaped(std::string_view input, Escapes rules) {
  std::string out = "<";  // appends, never replaces
  append_escaped(out, input, rules);
  return out;
}

TEST(TextEscape, EachDestinationGetsItsOwnForms) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(escaped(c.input, Escapes::Json), "<" + std::string(c.json));
    EXPECT_EQ(escaped(c.input, Escapes::Quoted), "<" + std::string(c.quoted));
    EXPECT_EQ(escaped(c.input, Escapes::LogLine), "<" + std::string(c.log_line));
    EXPECT_EQ(needs_escaping(c.input, Escapes::Json), c.json != c.input);
    EXPECT_EQ(needs_escaping(c.input, Escapes::Quoted), c.quoted != c.input);
    EXPECT_EQ(needs_escaping(c.input, Escapes::LogLine), c.log_line != c.input);
  }
}

}  // namespace
