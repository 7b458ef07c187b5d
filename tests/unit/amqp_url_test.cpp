#include <gtest/gtest.h>

#include "rabbitmq/connection_settings.hpp"

namespace {

using quorvane_common::rabbitmq::ConnectionSettings;
using quorvane_common::rabbitmq::parse_amqp_url;

struct UrlCase {
  std::string url;
  std::string host;
  int port;
  std::string user;
  std::string password;
  std::string vhost;
  bool tls;
  int heartbeat;
};

TEST(AmqpUrl, ReadsTheConnectionSettings) {
  const std::vector<UrlCase> cases = {
      {"amqp://guest:guest@127.0.0.1:5673/%2f", "127.0.0.1", 5673, "guest", "guest", "/", false, 60},
      {"amqp://broker", "broker", 5672, "guest", "guest", "/", false, 60},
      {"amqps://u:p%40ss@broker.example/prod", "broker.example", 5671, "u", "p@ss", "prod", true, 60},
      {"amqp://u@[::1]:5000/", "::1", 5000, "u", "guest", "", false, 60},
      {"amqp://h/v?heartbeat=10", "h", 5672, "guest", "guest", "v", false, 10},
      {"amqp://h?heartbeat=0&channel_max=8", "h", 5672, "guest", "guest", "/", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto settings = parse_amqp_url(c.url);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->host, c.host);
    EXPECT_EQ(settings->port, c.port);
    EXPECT_EQ(settings->user, c.user);
    EXPECT_EQ(settings->password, c.password);
    EXPECT_EQ(settings->vhost, c.vhost);
    EXPECT_EQ(settings->tls, c.tls);
    EXPECT_EQ(settings->heartbeat_seconds, c.heartbeat);
  }
}

TEST(AmqpUrl, TuningParametersOverrideTheDefaults) {
  const auto settings = parse_amqp_url("amqp://h?channel_max=16&frame_max=8192&connection_timeout=1500");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->channel_max, 16);
  EXPECT_EQ(settings->frame_max, 8192);
  EXPECT_EQ(settings->connection_timeout, std::chrono::milliseconds(1500));
}

TEST(AmqpUrl, RefusesWhatItCannotUseWithoutRepeatingTheUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "invalid AMQP URL: expected amqp://[user[:password]@]host[:port][/vhost]"},
      {"http://user:secret@host/", "invalid AMQP URL: expected amqp://[user[:password]@]host[:port][/vhost]"},
      {"amqp://user:secret@host:99999/", "invalid AMQP URL: expected amqp://[user[:password]@]host[:port][/vhost]"},
      {"amqp://user:secret@host/?heartbeat=-1",
       "invalid value for URL parameter 'heartbeat': expected a whole number from 0 to 65535"},
      {"amqp://user:secret@host/?heartbeat=1.5",
       "invalid value for URL parameter 'heartbeat': expected a whole number from 0 to 65535"},
      {"amqp://user:secret@host/?verify=none", "unsupported URL parameter 'verify'"},
      {"amqp://user:secret@host/?heartbeat", "URL parameter 'heartbeat' has no value"},
  };
  for (const auto& [url, message] : cases) {
    const auto settings = parse_amqp_url(url);
    ASSERT_FALSE(settings) << url;
    EXPECT_EQ(settings.error(), message);
    EXPECT_EQ(settings.error().find("secret"), std::string::npos);
  }
}

}  // namespace
