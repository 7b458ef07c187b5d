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
#include <optional>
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
  // The message on the peer's next unidirectional stream: a 4-byte big-endian
  // length, then that many bytes, and nothing read after them. The stream is
  // dropped once its message is read, or once it is found broken or too long.
  struct Message {
    enum class Kind {
      Whole,     // `payload` holds it
      Broken,    // the stream ended or was reset before its message was whole
      TooLarge,  // it announced `length` bytes, more than the limit: not read
      Failed,    // no stream came: the connection failed (see failure())
    };
    Kind kind = Kind::Failed;
    std::string payload;
    std::uint32_t length = 0;
  };
  boost::asio::awaitable<Message> next_message(std::uint32_t max_length);

  // Opt-in: once the connection has brought nothing at all for `after`, one
  // PING goes out, and when nothing follows within `probe_wait` every wait fails.
  void watch_silence(Clock::duration after, Clock::duration probe_wait);
  // How long the connection had been silent when it was given up for it, or
  // when it timed out while watched.
  std::optional<Clock::duration> silence() const { return silence_; }

  // Why the last wait failed: the connection's failure or how the stream ended.
  const std::string& failure() const { return failure_; }
  // Whether the server's host refused the datagrams: nothing listens at the port.
  bool refused() const { return !socket_error_.empty(); }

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
  boost::asio::awaitable<Wake> accept_uni_stream(std::int64_t& stream);
  // The next moment the silence watch looks, or never; and its look.
  Clock::time_point silence_due() const;
  void check_silence();

  boost::asio::ip::udp::socket socket_;
  boost::asio::steady_timer timer_;
  std::unique_ptr<Connection> connection_;
  std::vector<std::uint8_t> buffer_;
  std::string socket_error_;  // the peer's host refused the datagrams
  bool backlog_ = false;      // datagrams left queued by the last batch
  std::string failure_;
  // The silence watch, when asked for.
  std::optional<Clock::duration> quiet_limit_;
  Clock::duration probe_wait_{};
  Clock::time_point heard_{};  // when the last datagram arrived
  std::optional<Clock::time_point> probe_sent_;
  std::optional<Clock::duration> silence_;
};

}  // namespace kavrel_core::quic
