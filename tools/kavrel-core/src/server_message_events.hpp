#pragma once
// What the messages of the WebSocket and QUIC services mean to the main loop, in
// one place: each source keeps only its log texts and its answer to a Ping.
#include <string_view>

#include "alert_channel.hpp"
#include "alerts/server_message.hpp"

namespace kavrel_core {

// A source's DEBUG lines for the messages it passes on.
struct MessageLogTexts {
  std::string_view target;
  std::string_view news_context;  // "{}" is the context's symbol
  std::string_view status;        // "{}" is "true" or "false"
};

// Sends the event an Alert, a NewsContext or a Status stands for and returns
// true. A Ping stands for none: false, and the transport answers it.
bool forward(quorvane_common::alerts::ServerMessage&& message, const EventSender& events, const MessageLogTexts& texts);

}  // namespace kavrel_core
