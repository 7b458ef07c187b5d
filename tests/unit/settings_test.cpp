#include "main/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace kavrel_tui;

namespace {

struct PrecedenceCase {
  const char* name;
  Args args;
  ConnectionConfig file;
  Transport transport;
  const char* protocol;
  const char* quic_url;
  std::optional<std::string> final_url;
  const char* connection_line;
};

Args args_with(std::optional<std::string> ws, std::optional<std::string> key, std::string protocol = "ws",
               std::string quic = default_quic_url) {
  Args args;
  args.websocket_url = std::move(ws);
  args.api_key = std::move(key);
  args.protocol = std::move(protocol);
  args.quic_url = std::move(quic);
  return args;
}

}  // namespace

TEST(Settings, PrecedenceTransportAndConnectionLine) {
  const PrecedenceCase cases[] = {
      {"nothing set: RabbitMQ", args_with({}, {}), {}, Transport::RabbitMQ, "ws", "quic://localhost:4433", {},
       "Connection: RabbitMQ (amqp://u:****@h:5672/%2f)\n"},
      {"file protocol beats the command line", args_with({}, {}, "ws"), {.protocol = "quic"}, Transport::Quic, "quic",
       "quic://localhost:4433", {}, "Connection: QUIC (quic://localhost:4433)\n"},
      {"file QUIC URL beats the command line", args_with({}, {"k"}, "quic", "quic://cli:1"),
       {.quic_url = "quic://file:2"}, Transport::Quic, "quic", "quic://file:2", {},
       "Connection: QUIC (quic://file:2) (with auth)\n"},
      {"QUIC in capitals is not quic", args_with({"ws://h/a"}, {}, "QUIC"), {}, Transport::WebSocket, "QUIC",
       "quic://localhost:4433", "ws://h/a", "Connection: WebSocket (ws://h/a)\n"},
      {"quic wins over a WebSocket URL", args_with({"ws://h/a"}, {}, "quic"), {}, Transport::Quic, "quic",
       "quic://localhost:4433", "ws://h/a", "Connection: QUIC (quic://localhost:4433)\n"},
      {"command-line URL and key beat the file", args_with({"ws://cli/a"}, {"clikey"}),
       {.websocket_url = "ws://file/a", .api_key = "filekey"}, Transport::WebSocket, "ws", "quic://localhost:4433",
       "ws://cli/a?api_key=clikey", "Connection: WebSocket (ws://cli/a (with auth))\n"},
      {"file URL and key when the command line has none", args_with({}, {}),
       {.websocket_url = "wss://file/a?x=1", .api_key = "filekey"}, Transport::WebSocket, "ws",
       "quic://localhost:4433", "wss://file/a?x=1&api_key=filekey", "Connection: WebSocket (wss://file/a (with auth))\n"},
      {"an empty key leaves the URL yet still says with auth", args_with({"ws://h/a?x=1"}, {""}), {},
       Transport::WebSocket, "ws", "quic://localhost:4433", "ws://h/a?x=1", "Connection: WebSocket (ws://h/a (with auth))\n"},
      {"an empty key still says with auth over QUIC", args_with({}, {""}, "quic"), {}, Transport::Quic, "quic",
       "quic://localhost:4433", {}, "Connection: QUIC (quic://localhost:4433) (with auth)\n"},
  };
  for (const PrecedenceCase& c : cases) {
    Config config;
    config.connection = c.file;
    const ConnectionSettings settings = resolve_connection(c.args, config);
    EXPECT_EQ(settings.transport, c.transport) << c.name;
    EXPECT_EQ(settings.protocol, c.protocol) << c.name;
    EXPECT_EQ(settings.quic_url, c.quic_url) << c.name;
    EXPECT_EQ(settings.final_websocket_url, c.final_url) << c.name;
    EXPECT_EQ(start_banner("k.toml", settings, {"amqp://u:secret@h:5672/%2f"}),
              std::string("Starting Kavrel\nConfig: k.toml\n") + c.connection_line + "\n")
        << c.name;
  }
}

TEST(Settings, OverridesReplaceFileValues) {
  Config config;
  config.rabbitmq.url = "amqp://file";
  config.display.min_tier = "A";
  config.display.display_lines = 3;
  config.display.display_mode = DisplayMode::Compact;

  apply_overrides(Args{}, config);
  EXPECT_EQ(config.rabbitmq.url, "amqp://file");
  EXPECT_EQ(config.display.display_mode, DisplayMode::Compact);  // the flag can only select standard

  Args args;
  args.rabbitmq_url = "amqp://cli";
  args.tier = "b";
  args.lines = 15;
  args.standard = true;
  apply_overrides(args, config);
  EXPECT_EQ(config.rabbitmq.url, "amqp://cli");
  EXPECT_EQ(config.display.min_tier, "b");
  EXPECT_EQ(config.display.display_lines, 15u);
  EXPECT_EQ(config.display.display_mode, DisplayMode::Standard);
}

TEST(Settings, BrokerPasswordNeverShown) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"amqp://guest:guest@localhost:5672/%2f", "amqp://guest:****@localhost:5672/%2f"},
      {"amqps://u:p%40ss@h", "amqps://u:****@h"},
      {"amqp://user@h:5672", "amqp://user@h:5672"},
      {"amqp://h:5672/v", "amqp://h:5672/v"},
      {"", ""},
  };
  for (const auto& c : cases) {
    ConnectionSettings settings;
    settings.transport = Transport::RabbitMQ;
    EXPECT_EQ(start_banner("c", settings, {c.url}), fmt::format("Starting Kavrel\nConfig: c\nConnection: RabbitMQ ({})\n\n", c.shown));
  }
}

TEST(Settings, EveryBrokerAddressOfAClusterIsShownMasked) {
  ConnectionSettings settings;
  settings.transport = Transport::RabbitMQ;
  EXPECT_EQ(start_banner("c", settings, {"amqp://u:one@h1:5672/%2f", "amqp://h2:5672", "amqps://v:two@h3"}),
            "Starting Kavrel\nConfig: c\nConnection: RabbitMQ (amqp://u:****@h1:5672/%2f, amqp://h2:5672, "
            "amqps://v:****@h3)\n\n");
}
