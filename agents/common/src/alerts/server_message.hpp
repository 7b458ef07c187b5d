#pragma once
// The envelope of every message of the WebSocket and QUIC transports:
// {"type": "Alert" | "NewsContext" | "Status" | "Ping", "data": ...}, the keys in
// either order, or the array ["<type>", <data>]; a Ping's data is null or absent.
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

struct Ping {
  bool operator==(const Ping&) const = default;
};

// Alternatives in the order of their "type" strings: Alert, NewsContext, Status, Ping.
using ServerMessage = std::variant<AlertRow, NewsContext, Status, Ping>;

inline constexpr std::string_view server_message_types[] = {"Alert", "NewsContext", "Status", "Ping"};

}  // namespace quorvane_common::alerts

namespace quorvane_common::json {
template <>
inline constexpr std::string_view record_name<alerts::Status> = "Status";
template <>
inline constexpr std::string_view record_name<alerts::ServerMessage> = "ServerMessage";
template <>
inline constexpr std::span<const std::string_view> envelope_names<alerts::ServerMessage> = alerts::server_message_types;
}  // namespace quorvane_common::json
