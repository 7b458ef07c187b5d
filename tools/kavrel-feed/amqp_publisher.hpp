#pragma once
// The feed's RabbitMQ side: it publishes the evaluated alerts of a message source
// to a durable fanout exchange, as the alert service does, at a chosen rate, and
// can slip in bodies that do not decode, for tests of the dead-letter path.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "feed_log.hpp"
#include "message_source.hpp"

namespace kavrel_feed {

struct AmqpPublisherOptions {
  std::string url;  // an AMQP URI; its password never reaches the log
  std::string exchange = "quorvane.alerts.evaluated";
  // Alerts per second; 0 publishes as fast as the broker takes them.
  double rate = 10;
  // Stop after this many alerts (undecodable bodies not counted).
  std::optional<std::uint64_t> count;
  // After every N alerts also publish a body that is not JSON.
  std::optional<std::uint64_t> malformed_every;
};

// The body published by malformed_every.
inline constexpr std::string_view malformed_body = "{\"symbol\": \"BROKEN\", this is not JSON";

// Declares the exchange (durable fanout), prints "publishing to EXCHANGE" on
// standard output, then publishes until the count is reached, the source runs
// out or stop turns true. Messages without an evaluated alert record are
// skipped. Returns the exit status: 0, or 1 when the broker fails.
int publish_to_rabbitmq(const AmqpPublisherOptions& options, const SourceFactory& sources, FeedLog& log,
                        const std::atomic<bool>& stop);

}  // namespace kavrel_feed
