/*
 * Checks the layout of single log lines and then the log file as a whole: how it is opened, which
 * levels reach it, when it is coloured and how message text is escaped. The file tests point
 * setup_logging at a path in a temporary directory, log through qlog and read the result back.
 * Logger and NO_COLOR belong to the whole process, so tests that write a log remove the logger
 * before reading the file and unset the variable before they end.
 */
#include "main/log_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

using kavrel_tui::format_log_line;
using kavrel_tui::setup_logging;
namespace qlog = quorvane_common::log;

namespace {

// The zero minutes and the six-digit fraction show that fields are padded and that microseconds
// are printed in full.
const auto when = std::chrono::sys_days{std::chrono::year{2026} / 2 / 25} + std::chrono::hours{18} +
                  std::chrono::minutes{0} + std::chrono::seconds{43} + std::chrono::microseconds{123456};

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

TEST(LogLine, PlainAndStyled) {
  struct Case {
    qlog::Level level;
    bool plain;
    const char* line;
  };
  // Level names are padded on the left to five characters, so messages start in the same column.
  // In the styled form the padding lies inside the colour: the time is dim, INFO green, WARN
  // yellow and ERROR red.
  const Case cases[] = {
      {qlog::Level::Info, true, "2026-02-25T18:00:43.123456Z  INFO Using WebSocket consumer\n"},
      {qlog::Level::Error, true, "2026-02-25T18:00:43.123456Z ERROR Using WebSocket consumer\n"},
      {qlog::Level::Warn, true, "2026-02-25T18:00:43.123456Z  WARN Using WebSocket consumer\n"},
      {qlog::Level::Info, false,
       "\x1b[2m2026-02-25T18:00:43.123456Z\x1b[0m \x1b[32m INFO\x1b[0m Using WebSocket consumer\n"},
      {qlog::Level::Warn, false,
       "\x1b[2m2026-02-25T18:00:43.123456Z\x1b[0m \x1b[33m WARN\x1b[0m Using WebSocket consumer\n"},
      {qlog::Level::Error, false,
       "\x1b[2m2026-02-25T18:00:43.123456Z\x1b[0m \x1b[31mERROR\x1b[0m Using WebSocket consumer\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_log_line(std::chrono::system_clock::time_point(when), c.level, "Using WebSocket consumer", c.plain),
              c.line);
}

TEST(LogFile, AppendsAtInfoAndDropsDebug) {
  kavrel_test::TempDir dir;
  // The file has content before logging starts, so opening it with truncation would lose this line
  // and fail the test.
  const auto path = dir.write("kavrel.log", "earlier run\n");
  setenv("NO_COLOR", "1", 1);
  setup_logging(path.c_str());
  qlog::info("kavrel_tui", "first {}", 1);
  qlog::debug("kavrel_tui", "never written");
  qlog::error("kavrel_core::ws_consumer", "second");
  qlog::install(nullptr, qlog::Level::Off);
  unsetenv("NO_COLOR");

  const std::string text = read(path);
  EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
  EXPECT_NE(text.find(" INFO first 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR second\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("never written"), std::string::npos);
  // With NO_COLOR set to 1 no escape sequence at all may reach the file.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(LogFile, EmptyNoColorStillStyles) {
  kavrel_test::TempDir dir;
  const auto path = dir.path() / "kavrel.log";
  setenv("NO_COLOR", "", 1);
  setup_logging(path.c_str());
  qlog::info("kavrel_tui", "styled");
  qlog::install(nullptr, qlog::Level::Off);
  unsetenv("NO_COLOR");
  EXPECT_NE(read(path).find("\x1b[32m INFO\x1b[0m styled"), std::string::npos);
  // The word struct is needed because a function named stat hides the type.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // created private in a shared directory
}

TEST(LogFile, OffWhenTheFileCannotBeOpenedSafely) {
  kavrel_test::TempDir dir;
  const auto target = dir.write("target.log", "");
  const auto link = dir.path() / "link.log";
  std::filesystem::create_symlink(target, link);
  const auto missing_dir = dir.path() / "missing" / "kavrel.log";
  const auto fifo = dir.path() / "fifo.log";
  // Opening a FIFO for writing normally blocks until someone reads it, and nobody does here, so
  // the test also shows that setup_logging does not wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  for (const auto& path : {link, missing_dir, fifo}) {
    setup_logging(path.c_str());
    // Error being disabled shows that logging is off altogether, not merely raised to a higher
    // threshold.
    EXPECT_FALSE(qlog::enabled(qlog::Level::Error)) << path;
    qlog::error("kavrel_tui", "must go nowhere");
  }
  EXPECT_EQ(read(target), "");  // the link was not followed
  // The missing parent directory is not created either.
  EXPECT_FALSE(std::filesystem::exists(missing_dir));
}

// Peer text in a message cannot drive the terminal of whoever reads the log: its
// control characters are written escaped, and nothing else about it changes.
TEST(LogFile, ControlCharactersOfMessagesAreEscaped) {
  struct Case {
    std::string peer_text;
    std::string written;
  };
  // é, a no-break space (U+00A0, just past the C1 controls), CJK and an emoji.
  const std::string ordinary = "caf\xC3\xA9 \xC2\xA0 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x9A\x80";
  const Case cases[] = {
      {"\x1b]52;c;aGk=\x07", "\\u{1b}]52;c;aGk=\\u{7}"},  // an OSC 52 clipboard write
      {"\x1b[2J\x1b[H", "\\u{1b}[2J\\u{1b}[H"},
      {"bell\a", "bell\\u{7}"},
      {"del\x7f", "del\\u{7f}"},
      {std::string("nul\0end", 7), "nul\\u{0}end"},
      {"line\r\nfeed", "line\\u{d}\\u{a}feed"},
      {"\xC2\x9B" "31m", "\\u{9b}31m"},                // C1 CSI as UTF-8
      {"\xC2\x80\xC2\x9F", "\\u{80}\\u{9f}"},          // the first and last C1
      {"tab\tkept", "tab\tkept"},
      {ordinary, ordinary},
      {"back\\slash \\u{1b}", "back\\slash \\u{1b}"},  // text that only looks escaped stays as it is
      // Bytes that are not UTF-8 are left as they are, neither dropped nor doubled.
      {"\xFF\x9B\xC0\x9B", "\xFF\x9B\xC0\x9B"},
      {"\xC2" "A\xC2", "\xC2" "A\xC2"},
      {"\xE2\x82\x1b", "\xE2\x82\\u{1b}"},
  };
  for (const bool plain : {true, false}) {
    kavrel_test::TempDir dir;
    const auto path = dir.path() / "kavrel.log";
    if (plain) setenv("NO_COLOR", "1", 1);
    setup_logging(path.c_str());
    for (const Case& c : cases)
      qlog::warn("kavrel_core::ws_consumer", "Failed to parse WebSocket message: {}", c.peer_text);
    qlog::install(nullptr, qlog::Level::Off);
    unsetenv("NO_COLOR");

    std::istringstream text(read(path));
    std::string line;
    // The level keeps the logger's own colour; only the message is escaped.
    const std::string level = plain ? " WARN " : "\x1b[33m WARN\x1b[0m ";
    for (const Case& c : cases) {
      ASSERT_TRUE(std::getline(text, line));
      // The time at the start differs on each run, so the comparison begins after the level.
      const auto at = line.find(level);
      ASSERT_NE(at, std::string::npos) << line;
      EXPECT_EQ(line.substr(at + level.size()), "Failed to parse WebSocket message: " + c.written) << c.written;
    }
    // No line may remain after the last case: a line feed written raw would have added one.
    EXPECT_FALSE(std::getline(text, line)) << line;
  }
}
