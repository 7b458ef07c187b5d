#pragma once
// The parts of a "ws" or "wss" URL that opening a WebSocket connection needs.
#include <string>
#include <string_view>

#include "result.hpp"

namespace kavrel_core {

struct WsUrl {
  bool secure = false;      // "wss": TLS under the WebSocket
  std::string host;         // for name resolution, TLS name checks and SNI (no brackets)
  std::string port;         // explicit, or 80 / 443 by the scheme
  std::string host_header;  // the Host value of the handshake: host, with the port when the URL names one
  std::string target;       // path and query, "/" when empty; no fragment
};

// Error texts never repeat the URL's query, so they cannot carry the API key.
quorvane_common::Result<WsUrl> parse_ws_url(std::string_view url);

}  // namespace kavrel_core
