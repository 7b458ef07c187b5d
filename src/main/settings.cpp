#include "main/settings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "rabbitmq/url_mask.hpp"
#include "url_text.hpp"

namespace kavrel_tui {

void apply_overrides(const Args& args, Config& config) {
  if (args.rabbitmq_url) config.rabbitmq.url = *args.rabbitmq_url;
  if (args.tier) config.display.min_tier = *args.tier;
  if (args.lines) config.display.display_lines = *args.lines;
  if (args.standard) config.display.display_mode = DisplayMode::Standard;
}

ConnectionSettings resolve_connection(const Args& args, const Config& config) {
  const ConnectionConfig& file = config.connection;
  ConnectionSettings settings;
  settings.websocket_url = args.websocket_url ? args.websocket_url : file.websocket_url;
  settings.api_key = args.api_key ? args.api_key : file.api_key;
  settings.protocol = file.protocol.value_or(args.protocol);
  settings.quic_url = file.quic_url.value_or(args.quic_url);
  if (settings.websocket_url)
    settings.final_websocket_url = kavrel_core::with_api_key(*settings.websocket_url, settings.api_key.value_or(""));

  if (settings.protocol == "quic") {
    settings.transport = Transport::Quic;
  } else if (settings.websocket_url) {
    settings.transport = Transport::WebSocket;
  } else {
    settings.transport = Transport::RabbitMQ;
  }
  return settings;
}

std::string start_banner(const std::string& config_path, const ConnectionSettings& connection,
                         const std::vector<std::string>& rabbitmq_urls) {
  std::string connection_line;
  switch (connection.transport) {
    case Transport::Quic:
      connection_line = fmt::format("Connection: QUIC ({}){}\n", connection.quic_url,
                                    connection.api_key ? " (with auth)" : "");
      break;
    case Transport::WebSocket: {
      const std::string& url = *connection.final_websocket_url;
      // With a key, nothing from the query is shown: it carries the key.
      const std::string shown = connection.api_key ? url.substr(0, url.find('?')) + " (with auth)" : url;
      connection_line = fmt::format("Connection: WebSocket ({})\n", shown);
      break;
    }
    case Transport::RabbitMQ: {
      std::vector<std::string> shown;
      for (const auto& url : rabbitmq_urls) shown.push_back(quorvane_common::rabbitmq::mask_password(url));
      connection_line = fmt::format("Connection: RabbitMQ ({})\n", fmt::join(shown, ", "));
      break;
    }
  }
  return fmt::format("Starting Kavrel\nConfig: {}\n{}\n", config_path, connection_line);
}

}  // namespace kavrel_tui
