#pragma once
// A WebSocket server on 127.0.0.1 (an ephemeral port) that a test drives step by
// step: it accepts clients, sends exactly the frames the test asks for, and
// reports every frame a client sends, control frames included. It runs on its own
// thread; every call blocks until done or until its time limit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kavrel_test {

struct ServerTls {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

struct ClientFrame {
  enum class Kind { Text, Binary, Ping, Pong, Close, Ended };
  Kind kind;
  std::string payload;                  // Close: the reason; Ended: the error text
  std::optional<std::uint16_t> close_code;  // Close only, when the frame carried one
};

class WsTestSession {
 public:
  virtual ~WsTestSession() = default;
  // The request target of the client's handshake, with its query.
  virtual std::string target() const = 0;
  virtual void send_text(std::string text) = 0;
  virtual void send_binary(std::string bytes) = 0;
  virtual void send_ping(std::string payload) = 0;
  // Writes frames the test encoded itself in one write, so they arrive together.
  virtual void send_raw(std::string bytes) = 0;
  // Sends a Close frame with this code and reason and waits for the close to end.
  virtual void close(std::uint16_t code, std::string reason) = 0;
  // Stops reading: from now on no Ping or Close of the client is answered.
  virtual void stop_reading() = 0;
  // Ends the TCP connection at once, without a closing handshake.
  virtual void drop_connection() = 0;
  // The next frame the client sent, or nothing after the time limit.
  virtual std::optional<ClientFrame> next_frame(std::chrono::milliseconds limit = std::chrono::seconds(5)) = 0;
};

class WsTestServer {
 public:
  explicit WsTestServer(std::optional<ServerTls> tls = std::nullopt);
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port><target>" ("wss" with TLS).
  std::string url(const std::string& target = "/api/ws/alerts") const;
  // The next client whose opening handshake completed, or null after the time limit.
  std::unique_ptr<WsTestSession> accept(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // TCP connections accepted so far, whether or not their handshake completed.
  int connections() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kavrel_test
