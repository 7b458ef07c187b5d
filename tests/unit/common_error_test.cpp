#include <gtest/gtest.h>

#include <cerrno>

#include "error.hpp"

namespace {

using quorvane_common::CommonError;
using quorvane_common::JsonError;
using quorvane_common::TomlParseError;

struct DisplayCase {
  CommonError error;
  std::string display;
  std::string debug;
};

TEST(CommonError, EveryVariantDisplaysItsPayloadInsideItsText) {
  const std::vector<DisplayCase> cases = {
      {CommonError::ConfigError{"bad key"}, "Configuration error: bad key", "ConfigError(\"bad key\")"},
      {CommonError::rabbitmq("Failed to create channel: a socket error occurred"),
       "RabbitMQ error: Failed to create channel: a socket error occurred",
       "RabbitMQError(\"Failed to create channel: a socket error occurred\")"},
      {CommonError::WebSocketError{"closed"}, "WebSocket error: closed", "WebSocketError(\"closed\")"},
      {JsonError{"missing field `symbol` at line 1, column 2"},
       "Serialization error: missing field `symbol` at line 1, column 2",
       "SerializationError(JsonError { message: \"missing field `symbol` at line 1, column 2\" })"},
      {TomlParseError{"expected a value"}, "TOML parse error: expected a value",
       "TomlError(TomlParseError { message: \"expected a value\" })"},
      {CommonError::AsyncError{"task ended"}, "Async error: task ended", "AsyncError(\"task ended\")"},
      {CommonError::HealthCheckError{"no pong"}, "Health check failed: no pong", "HealthCheckError(\"no pong\")"},
      {CommonError::ProcessingError{"bad body"}, "Message processing error: bad body",
       "ProcessingError(\"bad body\")"},
      {CommonError::ChannelError{"closed"}, "Channel error: closed", "ChannelError(\"closed\")"},
      {CommonError::Other{"say \"hi\"\n"}, "Unknown error: say \"hi\"\n", "Other(\"say \\\"hi\\\"\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(CommonError, IoErrorShowsAndReportsTheSystemError) {
  const std::error_code not_found(ENOENT, std::system_category());
  const CommonError error(not_found);
  EXPECT_EQ(error.display(), "IO error: " + not_found.message());
  EXPECT_EQ(error.source(), not_found.message());
  ASSERT_NE(std::get_if<CommonError::IoError>(&error.variant()), nullptr);
  EXPECT_EQ(std::get<CommonError::IoError>(error.variant()).error, not_found);
  EXPECT_EQ(error.debug(), "IoError(Os { code: 2, category: \"system\", message: \"" + not_found.message() + "\" })");
}

TEST(CommonError, OnlyWrappingVariantsHaveASource) {
  EXPECT_EQ(CommonError(CommonError::ChannelError{"x"}).source(), std::nullopt);
  EXPECT_EQ(CommonError::rabbitmq("x").source(), std::nullopt);
  EXPECT_EQ(CommonError(JsonError{"bad"}).source(), "bad");
  EXPECT_EQ(CommonError(TomlParseError{"worse"}).source(), "worse");
}

TEST(CommonError, ContextPutsTheContextFirstAndTheErrorAsItsCause) {
  const auto chain =
      CommonError::rabbitmq("Failed to connect: a socket error occurred").context("Failed to create RabbitMQ pool");
  EXPECT_EQ(chain.message, "Failed to create RabbitMQ pool");
  EXPECT_EQ(chain.causes, std::vector<std::string>{"RabbitMQ error: Failed to connect: a socket error occurred"});

  const auto io_chain = CommonError(std::error_code(EACCES, std::system_category())).context("Failed to read");
  EXPECT_EQ(io_chain.causes.size(), 2u);
  EXPECT_EQ(io_chain.causes.back(), std::error_code(EACCES, std::system_category()).message());
}

}  // namespace

TEST(CommonError, OnlyTheBrokersNotFoundForAQueueOrExchangeCountsAsMissing) {
  struct Case {
    CommonError error;
    bool missing;
    bool queue = false;  // missing, and it is the queue
  };
  const std::vector<Case> cases = {
      {CommonError::rabbitmq("Failed to start consuming: server channel error 404: NOT_FOUND - no queue "
                             "'quorvane.alerts.evaluated.kavrel-terminal' in vhost '/'"),
       true, true},
      {CommonError::rabbitmq("Failed to bind queue q to exchange e after re-creating: server channel error 404: "
                             "NOT_FOUND - no exchange 'e' in vhost '/'"),
       true},
      // A durable queue whose cluster node is down exists; it comes back with the node.
      {CommonError::rabbitmq("Failed to start consuming: server channel error 404: NOT_FOUND - home node "
                             "'rabbit@a' of durable queue 'q' in vhost '/' is down or inaccessible"),
       false},
      {CommonError::rabbitmq("Failed to start consuming: server channel error 406: PRECONDITION_FAILED - "
                             "inequivalent arg 'x-queue-type'"),
       false},
      {CommonError::rabbitmq("Failed to reconnect to RabbitMQ: could not connect to 127.0.0.1:1: connection refused"),
       false},
      {CommonError::Other{"server channel error 404: NOT_FOUND - no queue 'q' in vhost '/'"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.is_missing_queue_or_exchange(), c.missing) << c.error.display();
    EXPECT_EQ(c.error.is_missing_queue(), c.queue) << c.error.display();
  }
}
