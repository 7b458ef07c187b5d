#pragma once
// One open WebSocket connection to the alert service, over TCP ("ws") or TLS
// ("wss"), behind a plain interface: the Beast code, costly to compile, stays in
// ws_connection.cpp and depends on nothing of the alert data model.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "ws_url.hpp"

namespace kavrel_core {

// What one read from the connection gave.
struct WsFrame {
  enum class Kind { Text, Binary, Closed, Failed, Ended };
  Kind kind = Kind::Ended;
  // Text: the message. Closed: the close code and reason as the log shows them
  // ("None" without a code). Failed: the client's error text.
  std::string payload;
};

// The outcome of each read is handed over by rendezvous (capacity 0): in this
// Asio version a buffered channel refuses sends after a receive on it has been
// cancelled, and the receive is cancelled whenever the shutdown signal wins.
using WsFrames = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, WsFrame)>;

class WsConnection {
 public:
  // Default-constructible, so it can travel through co_spawn.
  struct Opening {
    std::unique_ptr<WsConnection> connection;
    std::string error;  // set when the connection could not be opened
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

  // Starts reading the next frame; its outcome arrives on frames(). Call it once
  // at first and again after taking each frame. Ping frames are answered while
  // a read is in flight.
  virtual void read_next() = 0;
  virtual WsFrames& frames() = 0;

  // Sends a text frame; a failure is ignored.
  virtual boost::asio::awaitable<void> send_text(std::string_view text) = 0;
  // Sends a Close frame without a status code, gives the server a moment to
  // answer, drops the connection and waits for the read in flight, if any.
  virtual boost::asio::awaitable<void> close(bool read_in_flight) = 0;
};

}  // namespace kavrel_core
