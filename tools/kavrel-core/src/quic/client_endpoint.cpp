#include "quic/client_endpoint.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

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
    if (connection_->failed() || !socket_error_.empty()) {
      failure_ = socket_error_.empty() ? connection_->failure() : socket_error_;
      co_return Wake::failed;
    }
    // The socket reports only datagrams that arrive after a wait begins: while a
    // backlog is still queued, waiting could stall until the peer's idle timeout.
    if (backlog_) {
      backlog_ = !receive_all();
      if (connection_->deadline() <= std::chrono::steady_clock::now()) connection_->on_deadline();
      continue;
    }
    // Re-arming the timer costs a system call; most waits keep the deadline they had.
    if (const auto deadline = connection_->deadline(); timer_.expiry() != deadline) timer_.expires_at(deadline);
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
    if (!timer_error) connection_->on_deadline();
  }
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
