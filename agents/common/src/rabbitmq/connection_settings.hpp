#pragma once
// What an AMQP URL says about the connection to open:
//   amqp[s]://[user[:password]@]host[:port][/vhost][?heartbeat=S&channel_max=N&frame_max=N&connection_timeout=MS]
#include <chrono>
#include <string>
#include <string_view>

#include "result.hpp"

namespace quorvane_common::rabbitmq {

struct ConnectionSettings {
  std::string host;
  int port = 5672;
  std::string user;
  std::string password;
  std::string vhost;
  bool tls = false;
  // RabbitMQ suggests 60 s; a dead peer is then noticed within two intervals.
  int heartbeat_seconds = 60;
  int channel_max = 2047;
  int frame_max = 131072;
  std::chrono::milliseconds connection_timeout{30000};
};

// The error text never repeats the URL, which may carry a password.
Result<ConnectionSettings> parse_amqp_url(std::string_view url);

}  // namespace quorvane_common::rabbitmq
