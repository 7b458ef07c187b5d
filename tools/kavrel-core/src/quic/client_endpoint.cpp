#include "quic/client_endpoint.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <array>
#include <cstring>

namespace kavrel_core::quic {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using quorvane_common::Result;
using quorvane_common::unexpected;

// Datagrams handled in one go before the connection gets to answer.
constexpr int receive_batch = 64;

}  // namespace

ClientEndpoint::ClientEndpoint(udp::socket socket, std::unique_ptr<Connection> connection)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      connection_(std::move(connection)),
      buffer_(65536) {}

// Leaving without a word would keep the server waiting for the idle timeout.
ClientEndpoint::~ClientEndpoint() { close(0, ""); }

Result<std::unique_ptr<ClientEndpoint>> ClientEndpoint::open(const asio::any_io_executor& executor,
                                                            const udp::endpoint& server, const std::string& host,
                                                            gnutls_certificate_credentials_t credentials,
                                                            std::string_view protocol) {
  // Any local address of the server's family, a port of the system's choosing. Connecting the
  // socket fixes the local address the connection's path names and keeps out other senders.
  const udp::endpoint any(server.address().is_v6() ? udp::v6() : udp::v4(), 0);
  udp::socket socket(executor);
  boost::system::error_code error;
  if (socket.open(any.protocol(), error); error) return unexpected(fmt::format("UDP socket: {}", error.message()));
  if (socket.bind(any, error); error) return unexpected(fmt::format("UDP bind {}: {}", any.address().to_string(), error.message()));
  if (socket.connect(server, error); error) return unexpected(fmt::format("UDP connect: {}", error.message()));
  if (socket.non_blocking(true, error); error) return unexpected(fmt::format("UDP socket: {}", error.message()));
  const auto local = socket.local_endpoint(error);
  if (error) return unexpected(fmt::format("UDP socket: {}", error.message()));

  auto connection = Connection::connect(Path{local, server}, credentials, host, protocol);
  if (!connection) return unexpected(std::move(connection).error());
  return std::unique_ptr<ClientEndpoint>(new ClientEndpoint(std::move(socket), std::move(*connection)));
}

void ClientEndpoint::send(Datagram datagram) {
  // A datagram the system cannot take now is lost like any other; the connection resends.
  boost::system::error_code ignored;
  socket_.send(asio::buffer(datagram.data(), datagram.size()), 0, ignored);
}

bool ClientEndpoint::receive_all() {
  for (int i = 0; i < receive_batch; ++i) {
    if (connection_->failed() || !socket_error_.empty()) return true;
    boost::system::error_code error;
    const auto n = socket_.receive(asio::buffer(buffer_), 0, error);
    if (error == asio::error::would_block || error == asio::error::try_again) return true;
    // Refusal reported by the peer's host (ICMP) ends the attempt; other errors are transient.
    if (error == asio::error::connection_refused) {
      socket_error_ = error.message();
      return true;
    }
    if (error) return true;
    if (quiet_limit_) heard_ = Clock::now();
    connection_->receive(Datagram(buffer_.data(), n));
  }
  return false;
}

asio::awaitable<Wake> ClientEndpoint::wait_until(const std::function<bool()>& ready) {
  namespace experimental = asio::experimental;
  const DatagramSink sink = [this](Datagram datagram) { send(datagram); };
  for (;;) {
    if (ready()) co_return Wake::ready;
    // What the connection owes the peer (acknowledgements, credit) goes out when
    // everything received has been taken: once per batch of datagrams, not per stream.
    connection_->flush(sink);
    if (quiet_limit_ && !silence_ && connection_->timed_out()) silence_ = Clock::now() - heard_;
    if (silence_) {
      failure_ = "silent";
      co_return Wake::failed;
    }
    if (connection_->failed() || !socket_error_.empty()) {
      failure_ = socket_error_.empty() ? connection_->failure() : socket_error_;
      co_return Wake::failed;
    }
    // The socket reports only datagrams that arrive after a wait begins: while a
    // backlog is still queued, waiting could stall until the peer's idle timeout.
    if (backlog_) {
      backlog_ = !receive_all();
      if (connection_->deadline() <= std::chrono::steady_clock::now()) connection_->on_deadline();
      check_silence();
      continue;
    }
    // Re-arming the timer costs a system call; most waits keep the deadline they had.
    if (const auto deadline = std::min(connection_->deadline(), silence_due()); timer_.expiry() != deadline)
      timer_.expires_at(deadline);
    auto [order, read_error, timer_error] =
        co_await experimental::make_parallel_group(socket_.async_wait(udp::socket::wait_read, asio::deferred),
                                                   timer_.async_wait(asio::deferred))
            .async_wait(experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    // A cancelled wait (the shutdown signal) ends here, before anything that
    // arrived with it is handled.
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) throw boost::system::system_error(asio::error::operation_aborted);
    // Every operation that completed is handled, not only the first.
    if (!read_error) backlog_ = !receive_all();
    if (!timer_error) {
      connection_->on_deadline();
      check_silence();
    }
  }
}

void ClientEndpoint::watch_silence(Clock::duration after, Clock::duration probe_wait) {
  quiet_limit_ = after;
  probe_wait_ = probe_wait;
  heard_ = Clock::now();
}

Clock::time_point ClientEndpoint::silence_due() const {
  if (!quiet_limit_ || silence_) return Clock::time_point::max();
  if (probe_sent_ && heard_ <= *probe_sent_) return *probe_sent_ + probe_wait_;
  return heard_ + *quiet_limit_;
}

void ClientEndpoint::check_silence() {
  if (!quiet_limit_ || silence_ || connection_->failed()) return;
  const auto now = Clock::now();
  if (probe_sent_ && heard_ > *probe_sent_) probe_sent_.reset();
  if (now < silence_due()) return;
  if (!probe_sent_) {
    probe_sent_ = now;
    connection_->probe([this](Datagram datagram) { send(datagram); });
    return;
  }
  // Nothing after the probe either.
  silence_ = now - heard_;
}

asio::awaitable<Wake> ClientEndpoint::handshake() {
  co_return co_await wait_until([this] { return connection_->handshake_completed(); });
}

bool ClientEndpoint::stream_ended(std::int64_t stream) {
  const auto* in = connection_->inbound(stream);
  if (!in) {
    failure_ = "unknown stream";
    return true;
  }
  if (in->available() > 0) return false;
  if (in->reset) {
    failure_ = fmt::format("stream reset by peer: error {}", *in->reset);
    return true;
  }
  if (in->fin) {
    failure_ = "stream finished early";
    return true;
  }
  return false;
}

asio::awaitable<Wake> ClientEndpoint::read_byte(std::int64_t stream, char& byte) {
  auto wake = co_await wait_until(
      [&] {
        const auto* in = connection_->inbound(stream);
        return !in || in->available() > 0 || in->ended();
      });
  if (wake != Wake::ready) co_return wake;
  if (stream_ended(stream)) co_return Wake::failed;
  connection_->take(stream, std::span<char>(&byte, 1));
  co_return Wake::ready;
}

asio::awaitable<Wake> ClientEndpoint::read_exact(std::int64_t stream, std::span<char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto wake = co_await wait_until(
        [&] {
          const auto* in = connection_->inbound(stream);
          return !in || in->available() > 0 || in->ended();
        });
    if (wake != Wake::ready) co_return wake;
    if (stream_ended(stream)) co_return Wake::failed;
    filled += connection_->take(stream, out.subspan(filled));
  }
  co_return Wake::ready;
}

asio::awaitable<Wake> ClientEndpoint::accept_uni_stream(std::int64_t& stream) {
  std::optional<std::int64_t> accepted;
  auto wake = co_await wait_until(
      [&] {
        accepted = connection_->accept_uni_stream();
        return accepted.has_value();
      });
  if (wake == Wake::ready) stream = *accepted;
  co_return wake;
}

asio::awaitable<ClientEndpoint::Message> ClientEndpoint::next_message(std::uint32_t max_length) {
  std::int64_t stream = -1;
  if (co_await accept_uni_stream(stream) != Wake::ready) co_return Message{};
  Message message{.kind = Message::Kind::Broken};
  std::array<char, 4> header{};
  if (co_await read_exact(stream, header) == Wake::ready) {
    for (const char byte : header) message.length = (message.length << 8) | static_cast<unsigned char>(byte);
    if (message.length > max_length) {
      message.kind = Message::Kind::TooLarge;
    } else {
      // Allocated only once the length has passed the limit.
      message.payload.resize(message.length);
      if (co_await read_exact(stream, message.payload) == Wake::ready) message.kind = Message::Kind::Whole;
    }
  }
  drop(stream);
  co_return message;
}

Result<std::int64_t> ClientEndpoint::open_bidi_stream() { return connection_->open_bidi_stream(); }

bool ClientEndpoint::write(std::int64_t stream, std::string bytes) {
  if (connection_->failed()) return false;
  connection_->write(stream, std::move(bytes), false);
  connection_->flush([this](Datagram datagram) { send(datagram); });
  return !connection_->failed();
}

void ClientEndpoint::close(std::uint64_t code, std::string_view reason) {
  connection_->close(code, reason, [this](Datagram datagram) { send(datagram); });
}

}  // namespace kavrel_core::quic
