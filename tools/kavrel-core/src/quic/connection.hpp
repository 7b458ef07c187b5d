#pragma once
// One QUIC connection over ngtcp2, without its socket: datagrams in, datagrams
// out, the deadline of its next timer, and the bytes of its streams buffered on
// both sides. Client and server ends share it; their sockets drive it.
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quic/tls.hpp"
#include "result.hpp"

namespace kavrel_core::quic {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the clock of ngtcp2's timestamps
using Datagram = std::span<const std::uint8_t>;
using DatagramSink = std::function<void(Datagram)>;

struct Path {
  boost::asio::ip::udp::endpoint local;
  boost::asio::ip::udp::endpoint remote;
};

// Bytes received on one stream that the application has not taken yet.
struct Inbound {
  std::string bytes;
  std::size_t taken = 0;
  bool fin = false;                     // the peer finished the stream: nothing follows
  std::optional<std::uint64_t> reset;   // the peer reset the stream with this code
  bool dropped = false;                 // no more reads: later bytes are discarded on arrival
  bool closed = false;                  // the library has closed the stream

  std::size_t available() const { return bytes.size() - taken; }
  bool ended() const { return fin || reset.has_value(); }
};

// Hooks a server uses to route datagrams by the connection IDs it hands out.
struct ConnectionIdHooks {
  std::function<void(const ngtcp2_cid&)> issued;
  std::function<void(const ngtcp2_cid&)> retired;
};

class Connection {
 public:
  static quorvane_common::Result<std::unique_ptr<Connection>> connect(const Path& path,
                                                                      gnutls_certificate_credentials_t credentials,
                                                                      const std::string& host,
                                                                      std::string_view protocol = alpn);
  // How an end makes the library's connection object: with the callbacks both
  // ends share and the connection as user data. The client's end is connect();
  // the service's end, which the program does not need, lives with the service.
  using TlsFactory = std::function<quorvane_common::Result<TlsSession>(ngtcp2_crypto_conn_ref*)>;
  using ConnMaker = std::function<int(ngtcp2_conn** conn, const ngtcp2_path* path, ngtcp2_callbacks callbacks,
                                      void* user_data)>;
  static quorvane_common::Result<std::unique_ptr<Connection>> build(const Path& path, const TlsFactory& tls,
                                                                    ConnectionIdHooks hooks, const ConnMaker& make);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Packets and timers. A failure ends the connection for good: see failure().
  void receive(Datagram datagram);
  void flush(const DatagramSink& send);  // everything due now, including the close after a local error
  Clock::time_point deadline() const;
  void on_deadline();
  // Closes with an application error code and reason; nothing is sent afterwards.
  void close(std::uint64_t code, std::string_view reason, const DatagramSink& send);

  bool handshake_completed() const;
  // From now on a quiet connection is kept open: PINGs go out well inside the
  // idle timeout, so only a peer that is really gone times out.
  void keep_alive();
  // Sends a PING now, whatever the keep-alive's schedule.
  void probe(const DatagramSink& send);
  // Whether the connection ended because the peer was silent for the idle timeout.
  bool timed_out() const { return timed_out_; }
  bool failed() const { return failure_.has_value(); }
  const std::string& failure() const { return *failure_; }
  // Whether the failure was the peer's certificate, which this end does not trust.
  bool certificate_refused() const { return certificate_refused_; }
  // The close the peer sent, when it sent one: (application?, code, reason).
  struct PeerClose {
    bool application = false;
    std::uint64_t code = 0;
    std::string reason;
  };
  const std::optional<PeerClose>& peer_close() const { return peer_close_; }

  // Streams. Writes are queued and leave with the next flush.
  quorvane_common::Result<std::int64_t> open_bidi_stream();
  void write(std::int64_t stream, std::string bytes, bool fin);
  // The peer's unidirectional streams, in the order they arrived.
  std::optional<std::int64_t> accept_uni_stream();
  const Inbound* inbound(std::int64_t stream) const;
  // Takes up to out.size() bytes and gives the peer that much credit back.
  std::size_t take(std::int64_t stream, std::span<char> out);
  // The application is done with a stream: whatever is left or still arrives is discarded.
  void drop(std::int64_t stream);

  // The service's end alone needs these; they are defined with it
  // (tools/kavrel-quic-server/src/quic/server_connection.cpp), so the program,
  // which never calls them, does not carry them.
  std::vector<ngtcp2_cid> connection_ids() const;
  quorvane_common::Result<std::int64_t> open_uni_stream();
  std::uint64_t uni_streams_left() const;
  // Whether the peer has acknowledged every byte written so far.
  bool everything_acknowledged() const;

 private:
  // Bytes queued on one stream; each chunk stays put until the peer acknowledged it,
  // because the library refers to sent bytes for retransmission without copying them.
  struct Outbound {
    std::deque<std::string> chunks;
    std::uint64_t base = 0;  // stream offset of the first chunk
    std::uint64_t sent = 0;  // stream offset up to which the library has taken bytes
    std::uint64_t end = 0;   // stream offset after the last queued byte
    bool fin = false;
    bool fin_sent = false;
    bool has_unsent() const { return sent < end || (fin && !fin_sent); }
    // Points `vectors` at the bytes not yet taken by the library: how many it filled, and their size.
    std::size_t unsent(std::span<ngtcp2_vec> vectors, std::uint64_t& bytes);
  };
  friend struct Callbacks;

  Connection();
  void fail(std::string text, int liberr = 0);
  void fail_from_library(int liberr);
  void finish_streams();
  // flush's two halves: what is due on a healthy connection, the close a failed one owes.
  void send_pending(const DatagramSink& send);
  void send_failure_close(const DatagramSink& send);
  // The first stream with bytes to send that is not stalled, or nothing.
  Outbound* next_to_send(const std::vector<std::int64_t>& stalled, std::int64_t& stream);
  void close_remote_stream(std::int64_t stream);

  ngtcp2_crypto_conn_ref conn_ref_{};
  TlsSession tls_;
  ngtcp2_conn* conn_ = nullptr;
  ngtcp2_path_storage path_{};
  ConnectionIdHooks hooks_;
  std::optional<std::string> failure_;
  std::optional<PeerClose> peer_close_;
  int local_error_ = 0;  // a library error this end must report to the peer in a close
  bool certificate_refused_ = false;
  bool timed_out_ = false;
  bool closed_ = false;  // a close went out (or none may): nothing more is sent
  std::map<std::int64_t, Inbound> inbound_;
  std::map<std::int64_t, Outbound> outbound_;
  std::deque<std::int64_t> new_uni_streams_;
  std::vector<std::int64_t> finished_;  // dropped remote streams whose last byte has arrived
  std::vector<std::uint8_t> packet_;
};

}  // namespace kavrel_core::quic
