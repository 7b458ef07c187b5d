/*
 * Checks how raw terminal bytes become key presses, first by feeding a KeyDecoder directly and
 * then by reading a real pipe through a KeyReader. An ESC byte is ambiguous: it may be the Escape
 * key or the start of a longer sequence. The decoder therefore holds unfinished input, tells so
 * through incomplete(), and settles it when pause() is called. The reader has to find that pause
 * by time, so its test also measures the delay.
 */
#include "main/keys.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace kavrel_tui;
namespace asio = boost::asio;

namespace {

constexpr std::uint8_t SHIFT = modifier::shift, ALT = modifier::alt, CTRL = modifier::control;

KeyPress ch(char32_t c, std::uint8_t modifiers = 0) { return {KeyCode::Character, c, modifiers}; }
KeyPress escape(std::uint8_t modifiers = 0) { return {KeyCode::Escape, 0, modifiers}; }
KeyPress other(std::uint8_t modifiers = 0) { return {KeyCode::Other, 0, modifiers}; }

// Prints characters as code point numbers, so control and non-ASCII keys stay readable in a
// failure message: a plain q gives "char 113/0 ".
std::string describe(const std::vector<KeyPress>& keys) {
  std::string text;
  for (const auto& key : keys) {
    text += key.code == KeyCode::Character ? "char " + std::to_string(static_cast<unsigned>(key.character))
            : key.code == KeyCode::Escape  ? std::string("escape")
                                           : std::string("other");
    text += "/" + std::to_string(key.modifiers) + " ";
  }
  return text;
}

}  // namespace

// The end of a read is not a pause: ESC in one read and x in the next still make alt+x. Three ESC
// bytes give alt+escape from the first two, while the third waits for pause(). The modifier number
// in a sequence is one more than its bit mask, so 5 means 4, control, and 2 means 1, shift. An ESC
// inside an unfinished sequence ends that one as an unknown key and starts a new one.
TEST(KeyDecoder, DecodesTerminalInput) {
  // "\x1b" "c" is written as two literals because a hex escape takes in every hex digit that
  // follows it, and c is one.
  struct Case {
    std::string name;
    std::vector<std::string> reads;  // separate reads; the input pauses after the last
    std::vector<KeyPress> expected;
  } cases[] = {
      {"letters", {"qQc"}, {ch('q'), ch('Q'), ch('c')}},
      {"ctrl+c", {"\x03"}, {ch('c', CTRL)}},
      {"ctrl+q", {"\x11"}, {ch('q', CTRL)}},
      {"enter tab backspace", {"\r\t\x7f\x08"}, {other(), other(), other(), other()}},
      {"lone escape", {"\x1b"}, {escape()}},
      {"escape then key in a later read", {"\x1b", "x"}, {ch('x', ALT)}},
      {"two lone escapes", {"\x1b\x1b\x1b"}, {escape(ALT), escape()}},
      {"arrow up", {"\x1b[A"}, {other()}},
      {"arrow in application mode", {"\x1bOB"}, {other()}},
      {"ctrl+arrow", {"\x1b[1;5A"}, {other(CTRL)}},
      {"alt+arrow with a double escape", {"\x1b\x1b[A"}, {other(ALT)}},
      {"function key", {"\x1b[15~"}, {other()}},
      {"F1 by SS3", {"\x1bOP"}, {other()}},
      {"sequence split across reads", {"\x1b[", "1;2", "B", "q"}, {other(SHIFT), ch('q')}},
      {"alt+q", {"\x1bq"}, {ch('q', ALT)}},
      {"alt+c", {"\x1b" "c"}, {ch('c', ALT)}},
      {"ctrl+alt+c", {"\x1b\x03"}, {ch('c', CTRL | ALT)}},
      {"escape with control, kitty form", {"\x1b[27;5u"}, {escape(CTRL)}},
      {"escape with shift, xterm other-keys form", {"\x1b[27;2;27~"}, {escape(SHIFT)}},
      {"ctrl+c, kitty form", {"\x1b[99;5u"}, {ch('c', CTRL)}},
      {"mouse report is no key", {"\x1b[<0;10;5M"}, {other()}},
      {"escape and [ alone", {"\x1b["}, {ch('[', ALT)}},
      {"broken sequence restarts", {"\x1b[1\x1bq"}, {other(), ch('q', ALT)}},
      {"utf-8 character", {"\xC3\xA9", "\xE2\x82", "\xAC"}, {ch(0xE9), ch(0x20AC)}},
      {"cut utf-8", {"\xC3"}, {other()}},
      {"stray byte", {"\xFF" "q"}, {other(), ch('q')}},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    std::vector<KeyPress> keys;
    // Keys from all reads are appended to one list, while bytes of a split sequence or character
    // wait inside the decoder for the next read.
    for (const auto& read : c.reads) decoder.feed(read, keys);
    // Settles what is still held: a lone ESC becomes Escape, ESC and [ become alt+[, and a cut
    // UTF-8 character becomes an unknown key. Nothing may be left waiting afterwards.
    decoder.pause(keys);
    EXPECT_FALSE(decoder.incomplete()) << c.name;
    EXPECT_EQ(keys, c.expected) << c.name << ": " << describe(keys);
  }
}

TEST(KeyDecoder, WaitsForMoreAfterAStartedSequence) {
  struct Case { std::string bytes; bool incomplete; } cases[] = {
      {"\x1b", true}, {"\x1b[", true}, {"\x1b[1;5", true}, {"\x1bO", true}, {"\xE2\x82", true},
      {"\x1b[A", false}, {"q", false}, {"\x1bq", false}};
  for (const auto& c : cases) {
    KeyDecoder decoder;
    std::vector<KeyPress> keys;
    decoder.feed(c.bytes, keys);
    EXPECT_EQ(decoder.incomplete(), c.incomplete) << describe(keys);
  }
}

TEST(KeyDecoder, QuitKeys) {
  // q and Escape quit with every modifier tried here, but c quits only with control among its
  // modifiers, so plain c and alt+c do not.
  struct Case { KeyPress key; bool quits; } cases[] = {
      {ch('q'), true},          {ch('Q'), true},         {ch('q', CTRL), true},  {ch('q', ALT), true},
      {escape(), true},         {escape(CTRL | SHIFT), true}, {ch('c', CTRL), true}, {ch('c', CTRL | ALT), true},
      {ch('c'), false},         {ch('c', ALT), false},   {ch('C'), false},       {other(), false},
      {other(CTRL), false},     {ch('x', CTRL), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_quit_key(c.key), c.quits) << describe({c.key});
}

namespace {

// Owns both descriptors. A write end of -1 means it is closed already, so the destructor does not
// close that number a second time.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close(read_end);
    if (write_end >= 0) close(write_end);
  }
  void write(std::string_view bytes) const { ASSERT_EQ(::write(write_end, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void close_writer() {
    close(write_end);
    write_end = -1;
  }
};

}  // namespace

TEST(KeyReader, ReadsKeysAndTellsALoneEscapeByThePause) {
  asio::io_context io;
  Pipe pipe;
  KeyReader reader(io.get_executor(), pipe.read_end);
  auto next = [&] {
    // Each call starts one next_key() and runs the context until it has no work left. That leaves
    // the context stopped, and without restart() the next run() would return at once with the
    // future never filled.
    auto future = asio::co_spawn(io, reader.next_key(), asio::use_future);
    io.restart();
    io.run();
    return future.get();
  };

  // Two keys arrive in one write, so the reader must keep what follows the first key for the next
  // call.
  pipe.write("q\x1b[A");
  EXPECT_EQ(next(), ch('q'));
  EXPECT_EQ(next(), other());

  pipe.write("\x1b");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(next(), escape());
  // Only the lower bound is checked, so a slow machine cannot fail this.
  EXPECT_GE(std::chrono::steady_clock::now() - start, KeyReader::escape_delay);

  // ESC and the rest of its sequence arriving in separate writes, close together.
  std::thread writer([&] {
    pipe.write("\x1b");
    // The gap has to stay below escape_delay, or the ESC would be reported as a key of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pipe.write("[B");
  });
  EXPECT_EQ(next(), other());
  writer.join();

  pipe.write("\x1b");
  pipe.close_writer();
  EXPECT_EQ(next(), escape());  // a pending ESC is complete at the end of the input
  EXPECT_EQ(next(), std::nullopt);
  EXPECT_EQ(next(), std::nullopt);  // and the ended input is not read again
}

TEST(KeyReader, LeavesTheDescriptorOpen) {
  Pipe pipe;
  {
    asio::io_context io;
    KeyReader reader(io.get_executor(), pipe.read_end);
  }
  // F_GETFD fails with -1 on a closed descriptor. The reader is gone by now, and closing the read
  // end is left to Pipe.
  EXPECT_NE(fcntl(pipe.read_end, F_GETFD), -1);
}
