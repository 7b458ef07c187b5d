/*
 * Checks the way from raw terminal bytes to key presses and on to actions. Tables of reads go
 * through a KeyDecoder, where pause() settles what the bytes alone leave open, such as an ESC that
 * may be a key or the start of a sequence. Key presses built by hand then go to is_quit_key and
 * interactive_key. The last tests run a KeyReader on a real pipe, where that pause is measured in
 * time or replaced by the end of the input.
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
KeyPress key(KeyCode code, std::uint8_t modifiers = 0) { return {code, 0, modifiers}; }

// For failure messages only: a plain q becomes "char 113/0 ", the number after the slash being the
// modifier bits.
std::string describe(const std::vector<KeyPress>& keys) {
  std::string text;
  for (const auto& key : keys) {
    text += key.code == KeyCode::Character ? "char " + std::to_string(static_cast<unsigned>(key.character))
            : key.code == KeyCode::Escape  ? std::string("escape")
            : key.code == KeyCode::Other   ? std::string("other")
                                           : "key " + std::to_string(static_cast<unsigned>(key.code));
    text += "/" + std::to_string(key.modifiers) + " ";
  }
  return text;
}

}  // namespace

TEST(KeyDecoder, DecodesTerminalInput) {
  // In sequences such as "\x1b[1;5A" the second number is one more than the modifier bits, with
  // shift 1, alt 2 and control 4, so 5 is control and 2 is shift. In "\x1b[99;5u" the 99 is the
  // character c. An ESC before another key means alt, so three of them are alt+escape and a lone
  // escape. "\x1b" "c" is split because c is a hex digit and would join the escape.
  struct Case {
    std::string name;
    std::vector<std::string> reads;  // separate reads; the input pauses after the last
    std::vector<KeyPress> expected;
  } cases[] = {
      {"letters", {"qQc"}, {ch('q'), ch('Q'), ch('c')}},
      {"ctrl+c", {"\x03"}, {ch('c', CTRL)}},
      {"ctrl+q", {"\x11"}, {ch('q', CTRL)}},
      {"enter tab backspace", {"\r\t\x7f\x08\n"},
       {key(KeyCode::Enter), other(), key(KeyCode::Backspace), key(KeyCode::Backspace), key(KeyCode::Enter)}},
      {"lone escape", {"\x1b"}, {escape()}},
      {"escape then key in a later read", {"\x1b", "x"}, {ch('x', ALT)}},
      {"two lone escapes", {"\x1b\x1b\x1b"}, {escape(ALT), escape()}},
      {"arrows up and down", {"\x1b[A\x1b[B"}, {key(KeyCode::Up), key(KeyCode::Down)}},
      {"arrows left and right are no keys of ours", {"\x1b[C\x1b[D"}, {other(), other()}},
      {"arrows in application mode", {"\x1bOB\x1bOA"}, {key(KeyCode::Down), key(KeyCode::Up)}},
      {"ctrl+arrow", {"\x1b[1;5A"}, {key(KeyCode::Up, CTRL)}},
      {"alt+arrow with a double escape", {"\x1b\x1b[A"}, {key(KeyCode::Up, ALT)}},
      {"page keys", {"\x1b[5~\x1b[6~"}, {key(KeyCode::PageUp), key(KeyCode::PageDown)}},
      {"home and end, xterm", {"\x1b[H\x1b[F\x1bOH\x1bOF"},
       {key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End)}},
      {"home and end, vt220 and rxvt", {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~"},
       {key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End)}},
      {"shift+page down", {"\x1b[6;2~"}, {key(KeyCode::PageDown, SHIFT)}},
      {"function key", {"\x1b[15~"}, {other()}},
      {"F1 by SS3", {"\x1bOP"}, {other()}},
      {"sequence split across reads", {"\x1b[", "1;2", "B", "q"}, {key(KeyCode::Down, SHIFT), ch('q')}},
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
    // There is no pause between the reads, so a sequence or UTF-8 character cut in two has to be
    // joined: "\xE2\x82" and "\xAC" give one €.
    for (const auto& read : c.reads) decoder.feed(read, keys);
    decoder.pause(keys);
    // After a pause nothing may be left waiting, or it would be mixed into the next key.
    EXPECT_FALSE(decoder.incomplete()) << c.name;
    EXPECT_EQ(keys, c.expected) << c.name << ": " << describe(keys);
  }
}

TEST(KeyDecoder, WaitsForMoreAfterAStartedSequence) {
  // Without a pause() the decoder has to say that more may come. "\x1b[" counts as unfinished
  // here, although a pause would turn it into alt+[.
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
  // q and Escape quit with any modifiers tried here, but c needs control: alone or with alt it
  // does nothing, and control with alt still quits.
  struct Case { KeyPress key; bool quits; } cases[] = {
      {ch('q'), true},          {ch('Q'), true},         {ch('q', CTRL), true},  {ch('q', ALT), true},
      {escape(), true},         {escape(CTRL | SHIFT), true}, {ch('c', CTRL), true}, {ch('c', CTRL | ALT), true},
      {ch('c'), false},         {ch('c', ALT), false},   {ch('C'), false},       {other(), false},
      {other(CTRL), false},     {ch('x', CTRL), false},  {key(KeyCode::Enter), false},
      {key(KeyCode::Backspace), false}, {key(KeyCode::Up), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_quit_key(c.key), c.quits) << describe({c.key});
}

TEST(InteractiveKeys, NameTheirActions) {
  using enum InteractiveKey;
  // Case matters only for some letters: p and P both pause, g and G go to opposite ends, and J
  // does nothing while j moves down.
  struct Case { KeyPress key; std::optional<InteractiveKey> action; } cases[] = {
      {ch('p'), Pause}, {ch('P'), Pause}, {ch('r'), ReloadFilters}, {ch('m'), Mute},
      {key(KeyCode::Down), Down}, {ch('j'), Down}, {key(KeyCode::Up), Up}, {ch('k'), Up},
      {key(KeyCode::PageDown), PageDown}, {key(KeyCode::PageUp), PageUp},
      {key(KeyCode::Home), Newest}, {ch('g'), Newest}, {key(KeyCode::End), Oldest}, {ch('G'), Oldest},
      {key(KeyCode::Enter), Open}, {key(KeyCode::Backspace), Back}, {ch('/'), Search}, {ch('o'), HandOff},
      {ch('y'), Copy}, {ch('s'), Order}, {ch('w'), Watch}, {ch('?'), Help},
      // Shift is part of the character; Control and Alt make another key.
      {key(KeyCode::Down, SHIFT), Down}, {ch('j', CTRL), std::nullopt}, {key(KeyCode::Up, ALT), std::nullopt},
      {ch('x'), std::nullopt}, {other(), std::nullopt}, {escape(), std::nullopt}, {ch('J'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(interactive_key(c.key), c.action) << describe({c.key});
}

namespace {

// Owns both descriptors. write_end is -1 once closed, so the destructor does not close that number
// a second time.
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
  // Runs the context until one key has been read. run() leaves the context stopped when it is out
  // of work, so without restart() the second call would return at once and get() would wait for
  // ever.
  auto next = [&] {
    auto future = asio::co_spawn(io, reader.next_key(), asio::use_future);
    io.restart();
    io.run();
    return future.get();
  };

  // Both keys arrive in one write, so the second has to survive from one next_key() call to the
  // following one.
  pipe.write("q\x1b[A");
  EXPECT_EQ(next(), ch('q'));
  EXPECT_EQ(next(), key(KeyCode::Up));

  pipe.write("\x1b");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(next(), escape());
  EXPECT_GE(std::chrono::steady_clock::now() - start, KeyReader::escape_delay);

  // ESC and the rest of its sequence arriving in separate writes, close together.
  std::thread writer([&] {
    pipe.write("\x1b");
    // Has to stay well below escape_delay; a longer gap would turn the ESC into a key of its own
    // and leave "[B" as plain characters.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pipe.write("[B");
  });
  EXPECT_EQ(next(), key(KeyCode::Down));
  // Joined before the pipe is written again, and because destroying a thread that can still be
  // joined ends the program.
  writer.join();

  pipe.write("\x1b");
  pipe.close_writer();
  EXPECT_EQ(next(), escape());  // a pending ESC is complete at the end of the input
  EXPECT_EQ(next(), std::nullopt);
  EXPECT_EQ(next(), std::nullopt);  // and the ended input is not read again
}

TEST(KeyReader, LeavesTheDescriptorOpen) {
  // Declared outside the inner block, so that only the reader is gone when the descriptor is
  // checked. fcntl gives -1 for a closed one.
  Pipe pipe;
  {
    asio::io_context io;
    KeyReader reader(io.get_executor(), pipe.read_end);
  }
  EXPECT_NE(fcntl(pipe.read_end, F_GETFD), -1);
}
