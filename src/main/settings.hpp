#pragma once
// The effective settings: the configuration file merged with the command line,
// and the transport chosen from them.
#include <optional>
#include <string>
#include <vector>

#include "main/config.hpp"
#include "main/options.hpp"

namespace kavrel_tui {

enum class Transport { Quic, WebSocket, RabbitMQ };

struct ConnectionSettings {
  std::optional<std::string> websocket_url;
  std::optional<std::string> api_key;
  std::string protocol;
  std::string quic_url;
  // The WebSocket URL with the API key appended, when there is a URL.
  std::optional<std::string> final_websocket_url;
  Transport transport = Transport::RabbitMQ;
};

// Writes the options that replace file values into the configuration.
void apply_overrides(const Args& args, Config& config);

// Resolves the connection settings; for the protocol and the QUIC URL the file
// wins over the command line, for the others the command line wins.
ConnectionSettings resolve_connection(const Args& args, const Config& config);

// The lines printed before the table: "Starting Kavrel", the file, the connection
// (for RabbitMQ every broker address, password masked).
std::string start_banner(const std::string& config_path, const ConnectionSettings& connection,
                         const std::vector<std::string>& rabbitmq_urls);

}  // namespace kavrel_tui
