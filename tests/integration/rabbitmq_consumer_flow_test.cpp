// The RabbitMQ alert source against the real broker: creation, set-up, alerts
// forwarded and acknowledged, bodies that do not decode dead-lettered, and
// shutdown.
#include <gtest/gtest.h>

#include <algorithm>

#include "alerts/encode.hpp"
#include "amqp_fixture.hpp"
#include "consumer.hpp"
#include "sample_alert.hpp"
#include "source_run.hpp"

namespace {

using namespace kavrel_test;
using kavrel_core::RabbitMQConsumer;
using quorvane_common::rabbitmq::QueueOptions;

// This file alone uses this whitelisted exchange, so parallel tests do not meet.
const std::string exchange = "quorvane.news";

class ConsumerFlowTest : public AmqpTest {
 protected:
  void SetUp() override {
    pool = connect();
    ASSERT_TRUE(pool);
    instance = unique_name("flow");
    queue = exchange + ".kavrel-" + instance;
  }
  void TearDown() override {
    if (!pool) return;
    EXPECT_TRUE(run(channel(*pool).queue_delete(queue)));
    EXPECT_TRUE(run(channel(*pool).queue_delete(queue + ".dlq")));
  }

  RabbitMQConsumer create(const std::string& on_exchange = exchange) {
    auto consumer = run(RabbitMQConsumer::create(test_amqp_url(), on_exchange, instance, 10));
    EXPECT_TRUE(consumer) << consumer.error().message;
    return std::move(*consumer);
  }

  void publish(const std::string& body) { ASSERT_TRUE(run(channel(*pool).basic_publish(exchange, "", body))); }

  std::uint32_t message_count(const std::string& name) {
    const auto info = run(channel(*pool).queue_declare(QueueOptions{.name = name, .passive = true}));
    EXPECT_TRUE(info) << info.error();
    return info ? info->message_count : 0;
  }

  std::shared_ptr<quorvane_common::rabbitmq::RabbitMQPool> pool;
  std::string instance;
  std::string queue;
};

TEST_F(ConsumerFlowTest, CreationFailsWithThePoolErrorAsItsCause) {
  const auto consumer = run(RabbitMQConsumer::create("", exchange, "terminal", 10));
  ASSERT_FALSE(consumer);
  EXPECT_EQ(consumer.error().message, "Failed to create RabbitMQ pool");
  ASSERT_EQ(consumer.error().causes.size(), 1u);
  EXPECT_EQ(consumer.error().causes[0].rfind("RabbitMQ error: Failed to connect: ", 0), 0u);

  auto named = run(RabbitMQConsumer::create(test_amqp_url(), exchange, "terminal", 10));
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(named->queue_name(), "kavrel-terminal");
}

TEST_F(ConsumerFlowTest, AlertsReachTheMainLoopAndUndecodableBodiesAreDeadLettered) {
  SourceRun consumer(executor, create());
  ASSERT_TRUE(consumer.next<kavrel_core::Connected>());
  EXPECT_TRUE(log.wait_for(Level::Debug, "Verified binding: queue " + queue + " -> exchange " + exchange));
  // The source sends Connected before it logs the line, and the test may see the event first.
  EXPECT_TRUE(log.wait_for(Level::Info, "Connected to RabbitMQ, consuming from " + queue));
  const auto lines = log_since(0);
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("INFO Consuming from queue: " + queue), at("INFO Started periodic binding maintenance task (every 5 minutes)"));
  EXPECT_LT(at("INFO Started periodic binding maintenance task (every 5 minutes)"),
            at("INFO Connected to RabbitMQ, consuming from " + queue));
  EXPECT_LT(at("INFO Connected to RabbitMQ, consuming from " + queue), static_cast<long>(lines.size()));

  const std::vector<quorvane_common::alerts::EvaluatedAlert> alerts = {sample_alert("AAA", 1.5),
                                                                        sample_alert("BBB", 2.5)};
  publish(quorvane_common::alerts::encode_json(alerts[0]));
  publish("{\"symbol\": 12}");
  publish(quorvane_common::alerts::encode_json(alerts[1]));

  for (const auto& sent : alerts) {
    const auto item = consumer.next_event();
    ASSERT_TRUE(item);
    const auto* evaluated = std::get_if<kavrel_core::Evaluated>(&*item);
    ASSERT_NE(evaluated, nullptr);
    EXPECT_EQ(evaluated->alert, sent);
  }
  ASSERT_TRUE(wait_until([&] { return message_count(queue + ".dlq") == 1; }));
  EXPECT_EQ(log.count_containing("Failed to parse evaluated alert: "), 1);
  for (const auto& line : log.lines()) {
    if (line.message.starts_with("Failed to parse evaluated alert: ")) {
      EXPECT_EQ(line.level, Level::Error);
      EXPECT_EQ(line.target, "kavrel_core::consumer");
    }
  }
  // Every delivery was settled: nothing waits or is unacknowledged.
  for (const auto& row : broker_list({"list_queues", "name", "messages_ready", "messages_unacknowledged"})) {
    if (row[0] == queue) {
      EXPECT_EQ(row, (std::vector<std::string>{queue, "0", "0"}));
    }
  }

  consumer.shut_down();
  const auto result = consumer.result();
  EXPECT_TRUE(result) << result.error().message;
  EXPECT_TRUE(log.contains(Level::Info, "Shutdown signal received"));
  // Nothing else was sent, and the channel ends once run has returned.
  EXPECT_TRUE(consumer.ended());
}

TEST_F(ConsumerFlowTest, AShutdownAsTheTaskStartsStopsItWhereverTheSetUpStands) {
  // Set as the task starts, as after a Ctrl+C that came just as start-up ended:
  // the user's quit wins over the set-up, which is not waited for.
  SourceRun consumer(executor, create());
  consumer.shut_down();
  const auto result = consumer.result();
  EXPECT_TRUE(result) << result.error().message;
  EXPECT_TRUE(consumer.ended()) << "no event is sent";
  // The source's own lines: the binding check, if the set-up got that far, may log after them.
  const auto lines = log_since(0, "kavrel_core::consumer");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Shutdown requested, stopping consumer"), 1);
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("INFO Connected to RabbitMQ")) << line;
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("ERROR")) << line;
}

TEST_F(ConsumerFlowTest, AFailedQueueSetUpEndsTheSourceAndClosesTheChannel) {
  const std::string unknown = unique_name("kavrel-test.unknown");
  SourceRun consumer(executor, create(unknown));
  const auto result = consumer.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to setup fanout consumer queue");
  ASSERT_EQ(result.error().causes.size(), 1u);
  EXPECT_EQ(result.error().causes[0].rfind("RabbitMQ error: Unknown exchange '" + unknown + "'.", 0), 0u);
  EXPECT_TRUE(consumer.ended());
  for (const auto& line : log.lines()) EXPECT_NE(line.target, "kavrel_core::consumer") << line.message;
  EXPECT_TRUE(run(channel(*pool).exchange_delete(unknown)));
  const std::string stray = unknown + ".kavrel-" + instance;
  EXPECT_TRUE(run(channel(*pool).queue_delete(stray)));
  EXPECT_TRUE(run(channel(*pool).queue_delete(stray + ".dlq")));
}

}  // namespace
