// An operator deletes the source's queue on the broker: the stream ends, the
// next attempt finds the queue gone, and the attempt after it sets the queue up
// again (the same names, arguments, binding and log lines as at start) and
// consumes; every alert published once it is back arrives. The binding check
// re-creates a deleted queue the same way. A shutdown during a wait ends the
// source at once.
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

// This file alone uses this whitelisted exchange, so parallel tests do not meet.
const std::string exchange = "quorvane.market-data";

class ConsumerLostQueueTest : public AmqpTest {
 protected:
  struct Started {
    std::string base;
    std::string queue;
    std::unique_ptr<SourceRun> consumer;
  };

  // A consumer whose first binding check is over, so none of its lines interleave.
  Started start_consumer(std::chrono::seconds binding_check_every = std::chrono::seconds(300)) {
    Started started;
    const std::string instance = unique_name("lost");
    started.base = "kavrel-" + instance;
    started.queue = exchange + "." + started.base;
    auto created = run(RabbitMQConsumer::create(test_amqp_url(), exchange, instance, 10,
                                                {.binding_check_every = binding_check_every}));
    EXPECT_TRUE(created) << created.error().message;
    if (!created) return started;
    started.consumer = std::make_unique<SourceRun>(executor, std::move(*created));
    EXPECT_TRUE(started.consumer->next<kavrel_core::Connected>());
    EXPECT_TRUE(log.wait_for(Level::Debug, "Verified binding: queue " + started.queue + " -> exchange " + exchange));
    EXPECT_TRUE(log.wait_for(Level::Info, "Connected to RabbitMQ, consuming from " + started.queue));
    return started;
  }

  // The lines the set-up logs for a queue that does not exist, as at start.
  static std::vector<std::string> set_up_lines(const Started& started) {
    const std::string& queue = started.queue;
    return {
        "INFO Declared fanout exchange: " + exchange,
        "INFO Declared queue: " + queue + " (message TTL: 5000ms)",
        "INFO Declared DLQ: " + queue + ".dlq (TTL: 60000ms)",
        "INFO Declared fanout exchange: " + exchange,
        "INFO Bound queue " + queue + " to exchange " + exchange,
        "INFO Created new queue '" + queue + "' for consumer '" + started.base + "' (message TTL: 5000ms)",
        "INFO Consuming from queue: " + queue,
    };
  }

  // Publishes alerts one by one and takes each from the source: none may go missing.
  void expect_every_alert_arrives(SourceRun& consumer, int count) {
    auto pool = connect();
    ASSERT_TRUE(pool);
    auto publisher = channel(*pool);
    int received = 0;
    for (int i = 0; i < count; ++i) {
      const auto alert = sample_alert("BACK" + std::to_string(i), 1.0 + i);
      ASSERT_TRUE(run(publisher.basic_publish(exchange, "", quorvane_common::alerts::encode_json(alert))));
      const auto evaluated = consumer.next<kavrel_core::Evaluated>(std::chrono::seconds(5));
      ASSERT_TRUE(evaluated) << "alert " << i << " did not arrive";
      EXPECT_EQ(evaluated->alert, alert);
      ++received;
    }
    EXPECT_EQ(received, count);
  }

  void clean_up(const Started& started) {
    started.consumer->shut_down();
    EXPECT_TRUE(started.consumer->result());
    broker_ctl({"delete_queue", started.queue});
    broker_ctl({"delete_queue", started.queue + ".dlq"});
  }

  static std::string missing_queue(const std::string& queue) {
    return "RabbitMQ error: Failed to start consuming: server channel error 404: NOT_FOUND - no queue '" + queue +
           "' in vhost '/'";
  }
};

TEST_F(ConsumerLostQueueTest, AQueueTheOperatorDeletedIsSetUpAgainAndEveryLaterAlertArrives) {
  auto started = start_consumer();
  ASSERT_TRUE(started.consumer);
  auto& consumer = *started.consumer;

  const auto mark = log_mark();
  broker_ctl({"delete_queue", started.queue});
  // The broker cancels the consumer; its stream ends.
  consumer.expect_event<kavrel_core::Disconnected>();
  const auto lost = std::chrono::steady_clock::now();
  // The next attempt finds the queue gone and says so.
  EXPECT_EQ(consumer.expect_event<kavrel_core::Error>().text, missing_queue(started.queue));
  consumer.expect_event<kavrel_core::Disconnected>();
  // The one after sets it up again and consumes: two waits of five seconds.
  consumer.expect_event<kavrel_core::Connected>(std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - lost, std::chrono::seconds(12));
  ASSERT_TRUE(log.wait_for_count(Level::Info, "Connected to RabbitMQ, consuming from " + started.queue, 2));

  std::vector<std::string> expected = {
      "WARN Consumer stream ended",
      "INFO Reconnecting to RabbitMQ...",
      "ERROR Failed to connect consumer: " + missing_queue(started.queue),
      "INFO Reconnecting to RabbitMQ...",
  };
  for (auto& line : set_up_lines(started)) expected.push_back(std::move(line));
  expected.push_back("INFO Started consuming from queue: " + started.queue + " (prefetch: 10)");
  expected.push_back("INFO Connected to RabbitMQ, consuming from " + started.queue);
  EXPECT_EQ(log_since(mark), expected);

  // The queue is bound again as it was at start: every alert arrives.
  expect_every_alert_arrives(consumer, 25);
  clean_up(started);
}

TEST_F(ConsumerLostQueueTest, TheBindingCheckSetsADeletedQueueUpAgain) {
  // A check every two seconds finds the queue gone before the source's next attempt.
  auto started = start_consumer(std::chrono::seconds(2));
  ASSERT_TRUE(started.consumer);
  auto& consumer = *started.consumer;

  const auto mark = log_mark();
  broker_ctl({"delete_queue", started.queue});
  consumer.expect_event<kavrel_core::Disconnected>();
  // No attempt fails: the queue is back before the first one.
  consumer.expect_event<kavrel_core::Connected>(std::chrono::seconds(10));
  ASSERT_TRUE(log.wait_for_count(Level::Info, "Connected to RabbitMQ, consuming from " + started.queue, 2));

  std::vector<std::string> expected = {
      "WARN Consumer stream ended",
      // The failed bind takes the exchange's repair path first, as the check always did.
      "INFO Exchange " + exchange + " not found while binding queue " + started.queue + ", re-creating exchange",
      "INFO Declared fanout exchange: " + exchange,
  };
  for (auto& line : set_up_lines(started)) expected.push_back(std::move(line));
  expected.push_back("INFO Reconnecting to RabbitMQ...");
  expected.push_back("INFO Started consuming from queue: " + started.queue + " (prefetch: 10)");
  expected.push_back("INFO Connected to RabbitMQ, consuming from " + started.queue);
  // The checks that found everything in place log at DEBUG only.
  std::vector<std::string> lines;
  for (auto& line : log_since(mark)) {
    if (!line.starts_with("DEBUG ")) lines.push_back(std::move(line));
  }
  EXPECT_EQ(lines, expected);

  expect_every_alert_arrives(consumer, 10);
  clean_up(started);
}

TEST_F(ConsumerLostQueueTest, AShutdownDuringTheWaitEndsTheSourceWithoutSettingUpAgain) {
  auto started = start_consumer();
  ASSERT_TRUE(started.consumer);
  auto& consumer = *started.consumer;

  broker_ctl({"delete_queue", started.queue});
  consumer.expect_event<kavrel_core::Disconnected>();
  EXPECT_EQ(consumer.expect_event<kavrel_core::Error>().text, missing_queue(started.queue));
  consumer.expect_event<kavrel_core::Disconnected>();

  // A shutdown during the wait ends the source without another attempt.
  const auto before_shutdown = log_mark();
  consumer.shut_down();
  const auto result = consumer.result(std::chrono::seconds(2));
  EXPECT_TRUE(result) << result.error().message;
  EXPECT_EQ(log_since(before_shutdown), std::vector<std::string>{});
  const auto queues = broker_list({"list_queues", "name"});
  EXPECT_EQ(std::ranges::find(queues, std::vector<std::string>{started.queue}), queues.end());
  broker_ctl({"delete_queue", started.queue + ".dlq"});
}

}  // namespace
