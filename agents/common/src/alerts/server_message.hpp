#pragma once
// The envelope of every message of the WebSocket and QUIC transports:
// {"type": "Alert" | "NewsContext" | "Status" | "Ping", "data": ...}.
#include <boost/describe.hpp>

#include <variant>

#include "alerts/alert_row.hpp"
#include "alerts/news_context.hpp"

namespace quorvane_common::alerts {

struct Status {
  bool connected = false;
  bool operator==(const Status&) const = default;
};
BOOST_DESCRIBE_STRUCT(Status, (), (connected))
template <>
inline constexpr std::string_view record_name<Status> = "Status";

struct Ping {
  bool operator==(const Ping&) const = default;
};

// Alternatives in the order of their "type" strings: Alert, NewsContext, Status, Ping.
using ServerMessage = std::variant<AlertRow, NewsContext, Status, Ping>;

inline constexpr std::string_view server_message_types[] = {"Alert", "NewsContext", "Status", "Ping"};

}  // namespace quorvane_common::alerts
