#pragma once
// Where the feed's messages come from. Every endpoint (WebSocket, QUIC, RabbitMQ)
// pulls from a source of its own, made fresh for each connection, so every client
// sees the stream from its start.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kavrel_feed {

struct FeedMessage {
  // The server message JSON text of the streaming transports, one line, for example
  // {"type":"Alert","data":{...}}.
  std::string server_message;
  // The same alert as an evaluated alert record (JSON) for the RabbitMQ exchange;
  // only sources that know the full record fill it in.
  std::optional<std::string> evaluated_alert;
  // A short description for the feed's log, such as "Alert GME hod_break A".
  std::string summary;
  // Time before this message, in units of the nominal interval (1 / rate): 1 is
  // the steady pace, values near 0 make bursts, larger values lulls.
  double spacing = 1.0;
  // Takes the time it is sent as its timestamps (see stamp_now).
  bool restamp = false;
};

// A message marked for restamping gets the timestamps of this moment: an alert's
// and a news context's time, an alert's bar time (the minute, where it has one).
// Endpoints call it just before they send, so the time is the sending's.
void stamp_now(FeedMessage& message);

class MessageSource {
 public:
  virtual ~MessageSource() = default;
  // The next message, or nothing once the source is exhausted.
  virtual std::optional<FeedMessage> next() = 0;
};

using SourceFactory = std::function<std::unique_ptr<MessageSource>()>;

}  // namespace kavrel_feed
