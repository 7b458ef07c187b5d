#pragma once
// The WebSocket alert source: one connection to the alert service at a time,
// every text frame decoded as a server message and forwarded to the main loop,
// pings answered, and a reconnect 5 seconds after every failure until shutdown.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "alert_channel.hpp"
#include "shutdown_signal.hpp"

namespace kavrel_core {

class WsConsumer {
 public:
  // The URL has the scheme "ws" or "wss" and already carries the API key, if any.
  // With `stale_after`, a connection silent that long is probed, then given up.
  explicit WsConsumer(std::string url, std::optional<std::chrono::seconds> stale_after = std::nullopt)
      : url_(std::move(url)), stale_after_(stale_after) {}

  // Runs until the shutdown signal is seen. Run it on a strand.
  boost::asio::awaitable<void> run(EventSender events, ShutdownHandle shutdown) &&;

 private:
  std::string url_;
  std::optional<std::chrono::seconds> stale_after_;
};

}  // namespace kavrel_core
