#pragma once
// The client end of one QUIC connection on the asynchronous run time: a fresh
// UDP socket, one timer on the library's deadline, and waits that drive both
// until what the caller waits for is there. Everything runs on the caller's
// strand; nothing runs while nobody waits, and nothing polls.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quic/connection.hpp"
#include "result.hpp"

namespace kavrel_core::quic {

// How a wait ended.
enum class Wake { ready, failed };

class ClientEndpoint {
 public:
  // Binds 0.0.0.0:0 (or [::]:0 for an IPv6 server) and starts the handshake with `host` as the server name.
  static quorvane_common::Result<std::unique_ptr<ClientEndpoint>> open(const boost::asio::any_io_executor& executor,
                                                                       const boost::asio::ip::udp::endpoint& server,
                                                                       const std::string& host,
                                                                       gnutls_certificate_credentials_t credentials,
                                                                       std::string_view protocol = alpn);

  ClientEndpoint(const ClientEndpoint&) = delete;
  ClientEndpoint& operator=(const ClientEndpoint&) = delete;
  // Closes the connection with code 0 and no reason, unless it is over already.
  ~ClientEndpoint();

  // Each wait lasts until what it waits for is there or the connection fails.
  // None watches the shutdown signal: the caller bounds them all with
  // unless_shutdown, and a cancelled wait ends at once.
  boost::asio::awaitable<Wake> handshake();
  // One byte of `stream`. Fails when the stream or the connection ends first.
  boost::asio::awaitable<Wake> read_byte(std::int64_t stream, char& byte);
  // Until `out` is full.
  boost::asio::awaitable<Wake> read_exact(std::int64_t stream, std::span<char> out);
  // The peer's next unidirectional stream.
  boost::asio::awaitable<Wake> accept_uni_stream(std::int64_t& stream);

  // Why the last wait failed: the connection's failure or how the stream ended.
  const std::string& failure() const { return failure_; }

  quorvane_common::Result<std::int64_t> open_bidi_stream();
  // Queues the bytes and sends what can go now. False when the connection is over.
  bool write(std::int64_t stream, std::string bytes);
  void drop(std::int64_t stream) { connection_->drop(stream); }
  void close(std::uint64_t code, std::string_view reason);

  const Connection& connection() const { return *connection_; }
  Connection& connection() { return *connection_; }

 private:
  ClientEndpoint(boost::asio::ip::udp::socket socket, std::unique_ptr<Connection> connection);

  boost::asio::awaitable<Wake> wait_until(const std::function<bool()>& ready);
  // Reads one batch of datagrams; false when more may still be queued.
  bool receive_all();
  void send(Datagram datagram);
  bool stream_ended(std::int64_t stream);

  boost::asio::ip::udp::socket socket_;
  boost::asio::steady_timer timer_;
  std::unique_ptr<Connection> connection_;
  std::vector<std::uint8_t> buffer_;
  std::string socket_error_;  // the peer's host refused the datagrams
  bool backlog_ = false;      // datagrams left queued by the last batch
  std::string failure_;
};

}  // namespace kavrel_core::quic
