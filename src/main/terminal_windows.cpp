#include "main/terminal.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "main/console_keys_windows.hpp"
#include "main/console_modes.hpp"
#include "main/keys.hpp"
#include "platform/system_error.hpp"

namespace kavrel_tui {
namespace asio = boost::asio;
using quorvane_common::last_system_error_text;

namespace {

namespace mode = console_mode;
static_assert(mode::processed_input == ENABLE_PROCESSED_INPUT && mode::line_input == ENABLE_LINE_INPUT &&
              mode::echo_input == ENABLE_ECHO_INPUT && mode::window_input == ENABLE_WINDOW_INPUT &&
              mode::insert_mode == ENABLE_INSERT_MODE && mode::quick_edit_mode == ENABLE_QUICK_EDIT_MODE &&
              mode::extended_flags == ENABLE_EXTENDED_FLAGS);
static_assert(mode::processed_output == ENABLE_PROCESSED_OUTPUT &&
              mode::virtual_terminal_processing == ENABLE_VIRTUAL_TERMINAL_PROCESSING &&
              mode::disable_newline_auto_return == DISABLE_NEWLINE_AUTO_RETURN);

HANDLE output_handle() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

bool operator==(const TerminalSize& a, const TerminalSize& b) { return a.rows == b.rows && a.columns == b.columns; }

// Every ResizeWatch alive, and the window's size they last heard of. The key
// reader's thread looks at the size on each size event, the main loop at each
// redraw tick: the event tells of the screen buffer, and a classic console with
// scroll-back resizes its window without one.
std::mutex resize_mutex;
std::vector<std::shared_ptr<ResizeWatch::Changes>> resize_watchers;
std::optional<TerminalSize> window_size;

void tell_if_resized() {
  const std::optional<TerminalSize> now = output_size();
  const std::lock_guard lock(resize_mutex);
  if (!now || (window_size && *window_size == *now)) return;
  window_size = now;
  for (const auto& changes : resize_watchers) changes->try_send(boost::system::error_code{});
}

}  // namespace

bool output_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(output_handle(), &mode) != 0;
}

std::optional<TerminalSize> output_size() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(output_handle(), &info)) return std::nullopt;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (rows <= 0 || columns <= 0) return std::nullopt;
  return TerminalSize{static_cast<std::uint16_t>(rows), static_cast<std::uint16_t>(columns)};
}

struct ConsoleOutput::Saved {
  UINT code_page = 0;
  DWORD mode = 0;
  bool console = false;
};

ConsoleOutput::ConsoleOutput() : saved_(std::make_unique<Saved>()) {
  // The table's bytes go out as they are: no line feed grows a carriage return.
  std::fflush(stdout);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  saved_->code_page = ::GetConsoleOutputCP();
  saved_->console = ::GetConsoleMode(output_handle(), &saved_->mode) != 0;
  ::SetConsoleOutputCP(CP_UTF8);
  if (!saved_->console) return;
  // A console that takes neither keeps its mode; start-up then says so (output_unfit).
  for (const DWORD wanted : mode::table_output(saved_->mode)) {
    if (::SetConsoleMode(output_handle(), wanted)) break;
  }
}

ConsoleOutput::~ConsoleOutput() {
  std::fflush(stdout);
  if (saved_->console) ::SetConsoleMode(output_handle(), saved_->mode);
  if (saved_->code_page != 0) ::SetConsoleOutputCP(saved_->code_page);
}

std::optional<std::string> output_unfit() {
  DWORD now = 0;
  if (!::GetConsoleMode(output_handle(), &now) || mode::interprets_escapes(now)) return std::nullopt;
  return std::string(
      "the console does not process virtual-terminal sequences: use Windows Terminal, or Windows 10 version 1809 or "
      "later");
}

struct RawTerminal::Mode {
  HANDLE input = INVALID_HANDLE_VALUE;
  DWORD saved = 0;
  bool restored = false;

  ~Mode() {
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  }
};

quorvane_common::Result<RawTerminal, std::string> RawTerminal::enable() {
  auto mode = std::make_unique<Mode>();
  // The console's own input, whatever standard input was redirected to.
  mode->input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (mode->input == INVALID_HANDLE_VALUE) return quorvane_common::unexpected(last_system_error_text());
  if (!::GetConsoleMode(mode->input, &mode->saved)) return quorvane_common::unexpected(last_system_error_text());
  // Size changes arrive as input events too, as SIGWINCH does elsewhere.
  if (!::SetConsoleMode(mode->input, mode::raw_input(mode->saved)))
    return quorvane_common::unexpected(last_system_error_text());
  return RawTerminal(std::move(mode));
}

RawTerminal::RawTerminal(std::unique_ptr<Mode> mode) : mode_(std::move(mode)) {}
RawTerminal::RawTerminal(RawTerminal&& other) noexcept = default;

RawTerminal::~RawTerminal() { restore(); }

std::intptr_t RawTerminal::input() const { return reinterpret_cast<std::intptr_t>(mode_->input); }

void RawTerminal::restore() {
  if (!mode_ || mode_->restored) return;
  mode_->restored = true;
  ::SetConsoleMode(mode_->input, mode::restored_input(mode_->saved));  // a failure leaves nothing better to do
}

struct ResizeWatch::Source {};

ResizeWatch::ResizeWatch(const asio::any_io_executor& executor) : changes_(std::make_shared<Changes>(executor, 1)) {
  const std::optional<TerminalSize> now = output_size();
  const std::lock_guard lock(resize_mutex);
  window_size = now;
  resize_watchers.push_back(changes_);
}

void ResizeWatch::check() { tell_if_resized(); }

ResizeWatch::~ResizeWatch() {
  const std::lock_guard lock(resize_mutex);
  std::erase(resize_watchers, changes_);
}

// Key presses from a console's input events, read on a thread of their own: the
// console has no handle an asynchronous read could wait on in the event loop.
struct KeyReader::Impl {
  using Keys = asio::experimental::concurrent_channel<void(boost::system::error_code, KeyPress)>;

  Impl(const asio::any_io_executor& executor, HANDLE input)
      : input(input), stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), keys(executor, key_buffer) {
    reader = std::thread([this] { read_events(); });
  }

  ~Impl() {
    ::SetEvent(stop);
    reader.join();
    ::CloseHandle(stop);
  }

  void read_events() {
    std::array<INPUT_RECORD, 64> records{};
    std::vector<KeyPress> pressed;
    ConsoleKeyEvents events;
    const std::array<HANDLE, 2> waits{stop, input};
    for (;;) {
      const DWORD woken = ::WaitForMultipleObjects(DWORD(waits.size()), waits.data(), FALSE, INFINITE);
      if (woken != WAIT_OBJECT_0 + 1) return;  // told to stop, or the console is gone
      DWORD count = 0;
      if (!::ReadConsoleInputW(input, records.data(), DWORD(records.size()), &count)) {
        if (::WaitForSingleObject(stop, read_retry_ms) == WAIT_OBJECT_0) return;
        continue;
      }
      pressed.clear();
      for (DWORD i = 0; i < count; ++i) {
        if (records[i].EventType == KEY_EVENT) events.take(records[i].Event.KeyEvent, pressed);
        if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) tell_if_resized();
      }
      // Keys beyond the buffer are dropped: nobody reads them any more.
      for (const KeyPress& key : pressed) keys.try_send(boost::system::error_code{}, key);
    }
  }

  static constexpr std::size_t key_buffer = 256;
  static constexpr DWORD read_retry_ms = 250;

  HANDLE input;
  HANDLE stop;
  Keys keys;
  std::thread reader;
};

KeyReader::KeyReader(const asio::any_io_executor& executor, std::intptr_t input)
    : impl_(std::make_unique<Impl>(executor, reinterpret_cast<HANDLE>(input))) {}

KeyReader::~KeyReader() = default;

asio::awaitable<std::optional<KeyPress>> KeyReader::next_key() {
  // A console's input never ends; a cancelled wait throws, as elsewhere.
  co_return co_await impl_->keys.async_receive(asio::use_awaitable);
}

}  // namespace kavrel_tui
