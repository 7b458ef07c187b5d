#pragma once
// What an alert source sends to the main loop.
#include <string>
#include <variant>

#include "alerts/alert_row.hpp"
#include "alerts/evaluated_alert.hpp"
#include "alerts/news_context.hpp"

namespace kavrel_core {

struct Evaluated {  // RabbitMQ source
  quorvane_common::alerts::EvaluatedAlert alert;
};
struct Row {  // WebSocket and QUIC sources
  quorvane_common::alerts::AlertRow row;
};
struct News {  // WebSocket and QUIC sources
  quorvane_common::alerts::NewsContext context;
};
struct Connected {};
struct Disconnected {
  // Why, in a few words, when a lost attempt is the cause: "HTTP 401". Peer
  // text may be in them.
  std::string reason;
};
struct Error {  // RabbitMQ source
  std::string text;
};

using ConsumerEvent = std::variant<Evaluated, Row, News, Connected, Disconnected, Error>;

}  // namespace kavrel_core
