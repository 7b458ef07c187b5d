// The source's queue is deleted on the broker: the stream ends, every reconnect
// attempt fails and is reported every five seconds, and a shutdown during the
// wait ends the source at once.
#include <gtest/gtest.h>

#include "amqp_fixture.hpp"
#include "consumer.hpp"
#include "source_run.hpp"

namespace {

using namespace kavrel_test;
using kavrel_core::RabbitMQConsumer;

// This file alone uses this whitelisted exchange, so parallel tests do not meet.
const std::string exchange = "quorvane.market-data";

class ConsumerLostQueueTest : public AmqpTest {};

TEST_F(ConsumerLostQueueTest, EveryAttemptFailsUntilShutdown) {
  auto pool = connect();
  ASSERT_TRUE(pool);
  const std::string instance = unique_name("lost");
  const std::string queue = exchange + ".kavrel-" + instance;
  auto created = run(RabbitMQConsumer::create(test_amqp_url(), exchange, instance, 10));
  ASSERT_TRUE(created) << created.error().message;
  SourceRun consumer(executor, std::move(*created));
  ASSERT_TRUE(consumer.next<kavrel_core::Connected>());

  const auto mark = log_mark();
  ASSERT_TRUE(run(channel(*pool).queue_delete(queue)));
  // The broker cancels the consumer; its stream ends.
  const auto disconnected = consumer.next_event();
  ASSERT_TRUE(disconnected);
  EXPECT_TRUE(std::holds_alternative<kavrel_core::Disconnected>(*disconnected));

  const std::string failure = "RabbitMQ error: Failed to start consuming: server channel error 404: NOT_FOUND - no queue '" +
                              queue + "' in vhost '/'";
  std::vector<std::chrono::steady_clock::time_point> reported;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto error = consumer.next_event();
    ASSERT_TRUE(error);
    ASSERT_TRUE(std::holds_alternative<kavrel_core::Error>(*error));
    EXPECT_EQ(std::get<kavrel_core::Error>(*error).text, failure);
    reported.push_back(std::chrono::steady_clock::now());
    const auto after = consumer.next_event();
    ASSERT_TRUE(after);
    EXPECT_TRUE(std::holds_alternative<kavrel_core::Disconnected>(*after));
  }
  EXPECT_GE(reported[1] - reported[0], std::chrono::milliseconds(4500));
  const std::vector<std::string> attempt = {"INFO Reconnecting to RabbitMQ...", "ERROR Failed to connect consumer: " + failure};
  std::vector<std::string> expected = {"WARN Consumer stream ended"};
  expected.insert(expected.end(), attempt.begin(), attempt.end());
  expected.insert(expected.end(), attempt.begin(), attempt.end());
  // The binding checks of the maintenance task are not part of this sequence.
  std::vector<std::string> lines;
  for (const auto& line : log_since(mark)) {
    if (line.find("Consumer") != std::string::npos || line.find("Reconnecting") != std::string::npos ||
        line.find("Failed to connect consumer") != std::string::npos) {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(lines, expected);

  // A shutdown during the wait ends the source without another attempt.
  const auto before_shutdown = log_mark();
  consumer.shut_down();
  const auto result = consumer.result(std::chrono::seconds(2));
  EXPECT_TRUE(result) << result.error().message;
  EXPECT_EQ(log_since(before_shutdown), std::vector<std::string>{});
  EXPECT_TRUE(run(channel(*pool).queue_delete(queue + ".dlq")));
}

}  // namespace
