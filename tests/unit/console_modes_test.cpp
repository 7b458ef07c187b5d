// The Windows console's modes as kavrel asks for them and gives them back,
// checked as values on every system: Wine takes any flag, so only here does a
// wrong mask show.
#include "main/console_modes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kavrel_tui::console_mode;

// Modes a console reports: the classic console's default input mode
// (processed, line, echo, mouse, insert, Quick Edit, extended flags, auto
// position), Windows Terminal's, and one with Quick Edit off.
constexpr std::uint32_t classic_input = 0x01F7;
constexpr std::uint32_t terminal_input = 0x0287;
constexpr std::uint32_t no_quick_edit_input = 0x01B7;
// Output: processed and wrap at the end of a line; and one already with VT processing.
constexpr std::uint32_t classic_output = 0x0003;
constexpr std::uint32_t vt_output = 0x0007;

TEST(ConsoleModes, RawModeTakesKeysAsTheyComeAndClearsQuickEdit) {
  struct Case {
    std::uint32_t saved, raw;
  } cases[] = {
      {classic_input, 0x01B8},     // mouse, insert and auto position kept; Quick Edit off
      {terminal_input, 0x0288},    // virtual-terminal input kept
      {no_quick_edit_input, 0x01B8},
      {0x0000, 0x0088},            // nothing reported: still window events, and Quick Edit set off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    const std::uint32_t raw = raw_input(c.saved);
    EXPECT_EQ(raw, c.raw);
    EXPECT_EQ(raw & (line_input | echo_input | processed_input | quick_edit_mode), 0u);
    // Without the extended flags the console would leave Quick Edit on.
    EXPECT_NE(raw & extended_flags, 0u);
    EXPECT_NE(raw & window_input, 0u);
  }
}

TEST(ConsoleModes, LeavingRawModeGivesBackQuickEditAndInsertAsTheyWere) {
  struct Case {
    std::uint32_t saved, restored;
  } cases[] = {
      {classic_input, classic_input},
      {no_quick_edit_input, no_quick_edit_input},
      {terminal_input, terminal_input},
      // Reported without the extended flags: they are added, or Quick Edit stays
      // as raw mode left it.
      {0x0077, 0x00F7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    EXPECT_EQ(restored_input(c.saved), c.restored);
    EXPECT_EQ(restored_input(c.saved) & ~extended_flags, c.saved & ~extended_flags);
  }
}

TEST(ConsoleModes, TheTableAsksForEscapeSequencesWithoutAnAutomaticReturnThenForEscapeSequencesAlone) {
  struct Case {
    std::uint32_t saved;
    std::array<std::uint32_t, 2> asked;
  } cases[] = {
      {classic_output, {0x000F, 0x0007}},
      {vt_output, {0x000F, 0x0007}},
      {0x0000, {0x000D, 0x0005}},
      {0x0012, {0x001F, 0x0017}},  // what else was set stays set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    const auto asked = table_output(c.saved);
    EXPECT_EQ(asked, c.asked);
    for (const std::uint32_t mode : asked) {
      EXPECT_TRUE(interprets_escapes(mode));
      EXPECT_EQ(mode & c.saved, c.saved);
    }
    EXPECT_NE(asked[0] & disable_newline_auto_return, 0u);
    EXPECT_EQ(asked[1] & disable_newline_auto_return, 0u);
  }
  EXPECT_FALSE(interprets_escapes(classic_output));
  EXPECT_FALSE(interprets_escapes(disable_newline_auto_return | processed_output));
  EXPECT_TRUE(interprets_escapes(vt_output));
}

}  // namespace
