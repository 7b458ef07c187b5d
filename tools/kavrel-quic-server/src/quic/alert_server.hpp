#pragma once
// The service end of the QUIC alert protocol, for the local alert service and
// the tests: TLS with the service's protocol, the control stream (authentication
// line, reply, pong lines), and one unidirectional stream per message carrying a
// 4-byte big-endian length and the JSON. Switches let tests make it misbehave.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quic/connection.hpp"
#include "result.hpp"

namespace kavrel_core::quic {

// Clients are numbered from 0 in the order they connect.
using ClientId = std::size_t;

struct AlertServerOptions {
  boost::asio::ip::udp::endpoint bind;
  std::string certificate_file;
  std::string key_file;
  std::optional<std::string> api_key;  // when set, clients must present it
  std::optional<std::chrono::nanoseconds> idle_timeout;  // announced instead of the usual one
  // Called on the server's strand.
  std::function<void(ClientId)> on_authenticated;
  std::function<void(ClientId, std::string_view line)> on_client_line;  // a line after the authentication line
  std::function<void(ClientId)> on_gone;
  std::function<void(ClientId, std::size_t count)> on_streams_opened;  // that many more messages left
};

// How the server treats clients; may change while it runs.
struct AlertServerBehaviour {
  std::optional<std::string> auth_reply;  // sent instead of the reply line, exactly these bytes
  bool finish_after_reply = false;        // finish the control stream after the reply
  bool answer_auth = true;                // false: read the authentication line and say nothing
  std::optional<std::size_t> close_after;  // close once this many messages were delivered
};

// What the server saw of one client connection.
struct ClientRecord {
  bool handshake_completed = false;
  std::optional<std::string> auth_line;  // without its line feed
  bool authenticated = false;            // the reply said "ok"
  std::string after_auth;                // every byte the client sent on the control stream afterwards
  std::size_t lines_after_auth = 0;      // of them, complete lines
  std::size_t queued = 0;                // messages for this client
  std::size_t sent = 0;                  // of them, on a stream of their own
  bool gone = false;                     // the connection is over
  std::optional<Connection::PeerClose> close;  // how the client closed it, if it did
};

class AlertServer : public std::enable_shared_from_this<AlertServer> {
 public:
  using Records = std::vector<ClientRecord>;

  // Binds the socket and starts serving on a strand of `executor`.
  static quorvane_common::Result<std::shared_ptr<AlertServer>> start(const boost::asio::any_io_executor& executor,
                                                                     AlertServerOptions options);
  ~AlertServer();

  boost::asio::ip::udp::endpoint local_endpoint() const { return local_; }
  // The strand the server and its callbacks run on.
  const boost::asio::any_io_executor& executor() const { return strand_; }
  void set_behaviour(AlertServerBehaviour behaviour);

  // To every authenticated client, each message on a stream of its own: length, JSON, finish.
  void send_message(std::string json);
  void send_message(ClientId client, std::string json);
  // These exact bytes on a stream of their own, for framing a client must survive.
  void send_stream(std::string bytes);
  void send_stream(ClientId client, std::string bytes);
  void close_connections(std::uint64_t code, std::string reason);
  void stop();

  // Thread-safe views for tests and the feed.
  Records records() const;
  bool wait_for(const std::function<bool(const Records&)>& condition, std::chrono::milliseconds timeout) const;

 private:
  struct Client;
  struct Shared;

  AlertServer(boost::asio::any_io_executor strand, boost::asio::ip::udp::socket socket, Credentials credentials,
              AlertServerOptions options);
  void spawn();
  static boost::asio::awaitable<void> serve_loop(std::shared_ptr<AlertServer> self);
  void deliver(std::optional<ClientId> to, std::string stream_bytes);
  // Reads one batch of datagrams; false when more may still be queued.
  bool receive_all();
  void on_deadlines();
  void route(Datagram datagram, const boost::asio::ip::udp::endpoint& from);
  void serve(Client& client);
  void answer_auth(Client& client, const std::string& line);
  void pump_messages(Client& client);
  void flush_all();
  void update(const std::function<void(Records&)>& change);
  std::chrono::steady_clock::time_point next_deadline() const;

  boost::asio::any_io_executor strand_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint local_;
  boost::asio::steady_timer timer_;
  Credentials credentials_;
  AlertServerOptions options_;
  AlertServerBehaviour behaviour_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<std::pair<std::string, Client*>> routes_;  // connection ID bytes to client
  std::unique_ptr<Shared> shared_;
  std::vector<std::uint8_t> buffer_;
  bool stopped_ = false;
};

// The stream bytes of one message: 4-byte big-endian length, then the JSON.
std::string frame_message(std::string_view json);

}  // namespace kavrel_core::quic
