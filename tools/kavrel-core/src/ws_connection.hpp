#pragma once
// One open WebSocket connection to the alert service, over TCP ("ws") or TLS
// ("wss"), behind a plain interface: the Beast code, costly to compile, stays in
// ws_connection.cpp and depends on nothing of the alert data model.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "source_failure.hpp"
#include "ws_url.hpp"

namespace kavrel_core {

// What one read from the connection gave.
struct WsFrame {
  enum class Kind { Text, Binary, Closed, Failed, Ended, Silent };
  Kind kind = Kind::Ended;
  // Text: the message. Closed: the close code and reason as the log shows them
  // ("None" without a code). Failed: the client's error text.
  std::string payload;
};

class WsConnection {
 public:
  // Default-constructible, so it can travel through co_spawn.
  struct Opening {
    std::unique_ptr<WsConnection> connection;
    SourceFailure failure;  // why, when the connection could not be opened
  };

  // Resolves the host, connects to the resolved addresses in order, runs TLS
  // for "wss" (server name indication, certificate verified against the trust
  // store and for the host name or IP address) and performs the opening
  // handshake with no additional headers.
  static boost::asio::awaitable<Opening> open(WsUrl url);

  virtual ~WsConnection() = default;

  // The status line of the handshake response, such as "101 Switching Protocols".
  virtual const std::string& handshake_status() const = 0;
  // TCP_NODELAY and keep-alive on the socket under the WebSocket; true when
  // keep-alive could be enabled.
  virtual bool enable_tcp_keepalive() = 0;

  // Opt-in: a connection that has brought nothing at all (no frame, no ping)
  // for `after` is sent one Ping frame, and when nothing follows within
  // `probe_wait` it is dropped: the read in flight then ends as Silent.
  virtual void watch_silence(std::chrono::seconds after, std::chrono::seconds probe_wait) = 0;

  // Reads the next message. Ping frames are answered while a read is in flight.
  // One read at a time; it may be in flight while send_text or close runs.
  virtual boost::asio::awaitable<WsFrame> read() = 0;

  // Sends a text frame; a failure is ignored.
  virtual boost::asio::awaitable<void> send_text(std::string_view text) = 0;
  // Sends a Close frame without a status code, gives the server a moment to
  // answer and drops the connection; a read in flight then ends.
  virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace kavrel_core
