#pragma once
// The QUIC alert source: one QUIC connection to the alert service at a time,
// authenticated on a control stream, every server message read from a
// unidirectional stream of its own, pings answered, and a reconnect 5 seconds
// after every failure until shutdown.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "alert_channel.hpp"
#include "result.hpp"
#include "reconnect_loop.hpp"
#include "shutdown_signal.hpp"

namespace kavrel_core {

class QuicConsumer {
 public:
  // The URL is "quic://host:port"; without an API key an empty one is sent.
  // With `stale_after`, a connection silent that long is probed, then given up.
  QuicConsumer(std::string url, std::optional<std::string> api_key,
               std::optional<std::chrono::seconds> stale_after = std::nullopt)
      : url_(std::move(url)), api_key_(std::move(api_key)), stale_after_(stale_after) {}

  // Runs until the shutdown signal is seen. Run it on a strand. The task takes the
  // object over, so a temporary may start it.
  boost::asio::awaitable<void> run(EventSender events, ShutdownHandle shutdown) &&;

 private:
  static boost::asio::awaitable<void> run_source(QuicConsumer self, EventSender events, ShutdownHandle shutdown);
  // One connection from URL resolution to its end, its failure logged.
  boost::asio::awaitable<AttemptEnd> connect_and_consume(const EventSender& events, ShutdownSignal& shutdown);

  std::string url_;
  std::optional<std::string> api_key_;
  std::optional<std::chrono::seconds> stale_after_;
};

// The authentication line, line feed included. The key is written as a JSON
// string body, so quotation marks and backslashes in it stay inside the value.
std::string quic_auth_line(const std::optional<std::string>& api_key);

}  // namespace kavrel_core
