#pragma once
// The configuration file: a TOML document with the sections agent, connection,
// rabbitmq, display and record. Read once at start-up, never written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error_chain.hpp"
#include "result.hpp"

namespace kavrel_tui {

enum class DisplayMode { Compact, Standard };

// The most alerts the table may show (display.display_lines, option --lines).
// Their rows, twice as many in standard mode, are reserved below the legend and
// redrawn in place, so the block must fit on one screen: no terminal is this
// tall, and the bound keeps the block's height and each frame's size in reach.
inline constexpr std::size_t max_display_lines = 1000;

struct AgentConfig {
  std::string id = "kavrel-1";
  std::string log_level = "info";
};

struct ConnectionConfig {
  std::optional<std::string> websocket_url;
  std::optional<std::string> quic_url;
  std::optional<std::string> protocol;
  std::optional<std::string> api_key;
};

// A missing key in a present section and a missing section default differently.
struct RabbitMQConfig {
  std::string url;
  std::string alerts_exchange;
  std::uint16_t prefetch_count = 0;
};

struct DisplayConfig {
  std::size_t max_alerts = 1000;
  std::string min_tier = "C";
  bool audio_alerts = true;
  std::uint64_t update_interval_ms = 500;
  std::size_t display_lines = 3;
  DisplayMode display_mode = DisplayMode::Standard;
  bool always_on_top = false;
  // Opt-in additions: the source's state in the footer, and a table whose height
  // follows the terminal's instead of display_lines.
  bool show_connection = false;
  bool fit_terminal = false;
};

// Opt-in: every alert and news context received, appended to a JSON-lines file
// that kavrel-feed --replay plays. The path may hold strftime conversions.
struct RecordConfig {
  std::optional<std::string> path;
};

struct Config {
  AgentConfig agent;
  ConnectionConfig connection;
  RabbitMQConfig rabbitmq;
  DisplayConfig display;
  RecordConfig record;

  static quorvane_common::Result<Config, quorvane_common::ErrorChain> load(const std::filesystem::path& path);
};

}  // namespace kavrel_tui
