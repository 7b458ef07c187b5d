#pragma once
// The feed's QUIC endpoint: the alert protocol over QUIC (TLS with the service's
// ALPN value, the control stream with authentication and pongs, one
// unidirectional stream per message), each client fed from a source of its own
// at the chosen pace, with switches that make it misbehave on request.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "feed_log.hpp"
#include "message_source.hpp"
#include "result.hpp"

namespace kavrel_feed {

struct QuicEndpointOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 4433;
  std::string certificate_file;  // QUIC always runs TLS
  std::string key_file;
  std::optional<std::string> api_key;  // the authentication line must carry it when set
  double rate = 5;                     // messages per second; 0 sends as fast as the client takes them
  std::optional<std::uint64_t> count;  // messages per connection, then only pings
  std::optional<std::chrono::milliseconds> ping_every;
  // Test controls.
  std::optional<std::uint64_t> close_after;  // close the connection once this many messages were delivered
  std::optional<std::string> auth_reply;     // reply with these bytes instead of the verdict
  bool finish_after_reply = false;           // finish the control stream after the reply
  bool silent_auth = false;                  // never answer the authentication line
  std::optional<std::uint64_t> oversized_every;  // after every N messages also a stream announcing 1,000,001 bytes
  std::optional<std::uint64_t> doubled_every;    // after every N messages also two messages on one stream
};

class QuicEndpoint {
 public:
  static quorvane_common::Result<std::unique_ptr<QuicEndpoint>> open(boost::asio::io_context& io,
                                                                     QuicEndpointOptions options,
                                                                     SourceFactory sources, FeedLog& log);
  ~QuicEndpoint();

  boost::asio::ip::udp::endpoint local_endpoint() const;

 private:
  struct Impl;
  explicit QuicEndpoint(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavrel_feed
