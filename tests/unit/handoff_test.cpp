// The hand-off's command line: which symbols may stand in it, and where.
#include "notify/handoff.hpp"

#include <gtest/gtest.h>

using namespace kavrel_tui;

// Dots, dashes and slashes pass inside a symbol but not at its front, where "-rf" would read as an
// option; "A/../B" fails all the same. Twelve characters pass, thirteen do not, and É is refused
// although it is a letter.
TEST(Handoff, TakesOnlyPlainSymbols) {
  struct Case { std::string symbol; bool taken; } cases[] = {
      {"BBAI", true},          {"BRK.B", true},          {"BF-A", true},       {"BTC/USD", true},
      {"abc123", true},        {"ABCDEFGHIJKL", true},   {"ABCDEFGHIJKLM", false}, {"", false},
      {"-rf", false},          {"A B", false},           {"A;B", false},       {"$(id)", false},
      {"../etc", false},       {"A/../B", false},        {".A", false},        {"/A", false},
      {"A\nB", false},         {"\xC3\x89", false},      {"A\"B", false},      {"{symbol}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(symbol_for_handoff(c.symbol), c.taken) << c.symbol;
}

TEST(Handoff, PutsTheSymbolInPlaceOfEveryPlaceholderInTheArgumentsOnly) {
  const std::vector<std::string> command = {"{symbol}-viewer", "https://charts.example/?s={symbol}&t={symbol}",
                                            "--", "plain"};
  // The first element names the program, so its {symbol} stays as written, while the address gets
  // BBAI in both places.
  EXPECT_EQ(handoff_arguments(command, "BBAI"),
            (std::vector<std::string>{"{symbol}-viewer", "https://charts.example/?s=BBAI&t=BBAI", "--", "plain"}));
  EXPECT_EQ(handoff_arguments({"x", "{symbol}{symbol}"}, "A"), (std::vector<std::string>{"x", "AA"}));
}
