#pragma once
// The feed's WebSocket endpoint: serves "/api/ws/alerts" (ws, or wss with a
// certificate), sends each client the messages of its own source at the chosen
// pace, answers and logs what the client sends, and misbehaves on request.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "feed_log.hpp"
#include "message_source.hpp"
#include "result.hpp"

namespace kavrel_feed {

inline constexpr std::string_view alerts_path = "/api/ws/alerts";

struct TlsFiles {
  std::filesystem::path certificate_chain;
  std::filesystem::path private_key;
};

struct WsEndpointOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8080;
  std::optional<TlsFiles> tls;         // wss when set
  std::optional<std::string> api_key;  // required as the query parameter api_key when set
  double rate = 5;                     // messages per second; 0 sends as fast as possible
  std::optional<std::uint64_t> count;  // messages per connection, then only pings
  std::optional<std::chrono::milliseconds> ping_every;     // text {"type":"Ping"}
  std::optional<std::chrono::milliseconds> ws_ping_every;  // Ping frames
  // Test controls, each counted in messages sent on one connection.
  std::optional<std::uint64_t> close_after;           // then a Close frame
  std::optional<std::uint64_t> stop_answering_after;  // then silence: nothing read or written
  std::optional<std::uint64_t> malformed_every;       // also send an undecodable text frame
  std::optional<std::uint64_t> binary_every;          // also send a binary frame
  std::optional<std::uint64_t> status_every;          // also send Status, connected false then true
};

class WsEndpoint {
 public:
  // Binds the listening socket at once, so the port is known before run.
  static quorvane_common::Result<std::unique_ptr<WsEndpoint>> open(boost::asio::io_context& io,
                                                                   WsEndpointOptions options, SourceFactory sources,
                                                                   FeedLog& log);
  ~WsEndpoint();

  boost::asio::ip::tcp::endpoint local_endpoint() const;
  // Starts accepting clients on the io_context.
  void start();

 private:
  struct Impl;
  explicit WsEndpoint(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavrel_feed
