#pragma once
// The configuration file: a TOML document with the sections agent, connection,
// rabbitmq, display, record, filter, notify and handoff. Read at start-up, and its
// [filter] again on request; never written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "display/alert_filter.hpp"
#include "display/display_settings.hpp"
#include "notify/notify_config.hpp"
#include "rabbitmq/queue_names.hpp"
#include "error_chain.hpp"
#include "result.hpp"

namespace kavrel_tui {

struct AgentConfig {
  std::string id = "kavrel-1";
  std::string log_level = "info";
};

struct ConnectionConfig {
  std::optional<std::string> websocket_url;
  std::optional<std::string> quic_url;
  std::optional<std::string> protocol;
  std::optional<std::string> api_key;
  // Opt-in: a WebSocket or QUIC connection that brought nothing for this many
  // seconds is probed, and given up when the probe brings nothing either.
  std::optional<std::uint32_t> stale_after_s;
};

// A missing key in a present section and a missing section default differently.
struct RabbitMQConfig {
  std::string url;
  std::string alerts_exchange;
  std::uint16_t prefetch_count = 0;
  // Opt-in, for a cluster: more broker addresses, after `url` when it is set.
  std::vector<std::string> urls;
  // Opt-in: quorum queues survive the loss of a minority of a cluster's nodes.
  quorvane_common::rabbitmq::QueueType queue_type = quorvane_common::rabbitmq::QueueType::Classic;

  // The addresses to try, in order: `url` (when set, or when nothing is), then `urls`.
  std::vector<std::string> addresses() const;
};

// The [display] table: the table's own settings, and those the program reads
// around it (the tier filter, the redraw timer).
struct DisplaySection : DisplayConfig {
  std::string min_tier = "C";
  std::uint64_t update_interval_ms = 500;
  bool always_on_top = false;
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
  DisplaySection display;
  RecordConfig record;
  FilterConfig filter;  // opt-in: every key absent filters nothing
  NotifyConfig notify;  // opt-in: no command runs nothing
  HandoffConfig handoff;  // opt-in: the command of o

  static quorvane_common::Result<Config, quorvane_common::ErrorChain> load(const std::filesystem::path& path);
};

// The [filter] table alone, read again from the file while kavrel runs. The
// error is one line: the problem and where it is.
quorvane_common::Result<FilterConfig, std::string> reload_filter(const std::filesystem::path& path);

}  // namespace kavrel_tui
