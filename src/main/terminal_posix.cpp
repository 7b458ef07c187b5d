#include "main/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <csignal>

#include "main/keys.hpp"
#include "platform/system_error.hpp"

namespace kavrel_tui {
namespace asio = boost::asio;
using quorvane_common::last_system_error_text;

bool output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::optional<TerminalSize> output_size() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return std::nullopt;
  return TerminalSize{size.ws_row, size.ws_col};
}

std::optional<std::string> output_unfit() { return std::nullopt; }

struct ConsoleOutput::Saved {};

ConsoleOutput::ConsoleOutput() {
  // A write to a connection the peer has reset must fail as an error, not end
  // the program: TLS libraries write to their sockets without MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
}

ConsoleOutput::~ConsoleOutput() = default;

struct RawTerminal::Mode {
  int fd = -1;
  termios saved{};
  bool restored = false;

  ~Mode() {
    if (fd >= 0) ::close(fd);
  }
};

quorvane_common::Result<RawTerminal, std::string> RawTerminal::enable() {
  auto mode = std::make_unique<Mode>();
  mode->fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (mode->fd < 0) return quorvane_common::unexpected(last_system_error_text());
  if (::tcgetattr(mode->fd, &mode->saved) != 0) return quorvane_common::unexpected(last_system_error_text());
  termios raw = mode->saved;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(mode->fd, TCSAFLUSH, &raw) != 0) return quorvane_common::unexpected(last_system_error_text());
  return RawTerminal(std::move(mode));
}

RawTerminal::RawTerminal(std::unique_ptr<Mode> mode) : mode_(std::move(mode)) {}
RawTerminal::RawTerminal(RawTerminal&& other) noexcept = default;

RawTerminal::~RawTerminal() { restore(); }

std::intptr_t RawTerminal::input() const { return mode_->fd; }

void RawTerminal::restore() {
  if (!mode_ || mode_->restored) return;
  mode_->restored = true;
  ::tcsetattr(mode_->fd, TCSADRAIN, &mode_->saved);  // a failure leaves nothing better to do
}

struct ResizeWatch::Source {
  Source(const asio::any_io_executor& executor, std::shared_ptr<Changes> changes)
      : signals(executor, SIGWINCH), changes(std::move(changes)) {}

  asio::signal_set signals;
  std::shared_ptr<Changes> changes;
};

namespace {

// A signal that arrives as the watch goes finds it gone and is dropped.
void watch(const std::shared_ptr<ResizeWatch::Source>& source) {
  source->signals.async_wait([weak = std::weak_ptr(source)](boost::system::error_code error, int) {
    const auto source = weak.lock();
    if (error || !source) return;
    source->changes->try_send(boost::system::error_code{});
    watch(source);
  });
}

}  // namespace

ResizeWatch::ResizeWatch(const asio::any_io_executor& executor)
    : changes_(std::make_shared<Changes>(executor, 1)), source_(std::make_shared<Source>(executor, changes_)) {
  watch(source_);
}

ResizeWatch::~ResizeWatch() = default;

// SIGWINCH tells of every change.
void ResizeWatch::check() {}

// Key presses from a terminal in raw mode: bytes, decoded.
struct KeyReader::Impl {
  Impl(const asio::any_io_executor& executor, int fd) : input(executor, fd), timer(executor) {}
  ~Impl() {
    // The opener closes the descriptor and restores the terminal.
    input.release();
  }

  asio::awaitable<bool> wait_for_more_input();

  asio::posix::stream_descriptor input;
  asio::steady_timer timer;
  KeyDecoder decoder;
  std::vector<KeyPress> decoded;
  std::size_t next_decoded = 0;
  std::array<char, 256> buffer{};
  bool ended = false;
};

namespace {
// How long a failing terminal rests before it is read again.
constexpr std::chrono::milliseconds read_retry_delay{250};
}  // namespace

KeyReader::KeyReader(const asio::any_io_executor& executor, std::intptr_t input)
    : impl_(std::make_unique<Impl>(executor, static_cast<int>(input))) {}

KeyReader::~KeyReader() = default;

asio::awaitable<bool> KeyReader::Impl::wait_for_more_input() {
  timer.expires_after(escape_delay);
  auto [order, wait_error, timer_error] =
      co_await asio::experimental::make_parallel_group(
          input.async_wait(asio::posix::descriptor_base::wait_read, asio::deferred), timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return order[0] == 0;
}

asio::awaitable<std::optional<KeyPress>> KeyReader::next_key() {
  Impl& in = *impl_;
  for (;;) {
    if (in.next_decoded < in.decoded.size()) co_return in.decoded[in.next_decoded++];
    in.decoded.clear();
    in.next_decoded = 0;
    if (in.ended) co_return std::nullopt;
    if (in.decoder.incomplete() && !co_await in.wait_for_more_input()) {
      in.decoder.pause(in.decoded);
      continue;
    }
    auto [error, size] = co_await in.input.async_read_some(asio::buffer(in.buffer), asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
    if (error == asio::error::eof || (!error && size == 0)) {
      in.ended = true;
      in.decoder.pause(in.decoded);
    } else if (error) {
      in.timer.expires_after(read_retry_delay);
      co_await in.timer.async_wait(asio::use_awaitable);
    } else {
      in.decoder.feed(std::string_view(in.buffer.data(), size), in.decoded);
    }
  }
}

}  // namespace kavrel_tui
