// Two copies of the program against one broker: the second finds the first
// one's queue busy, takes the "-1" queue, and both receive every alert.
#include <gtest/gtest.h>

#include "alerts/encode.hpp"
#include "amqp_fixture.hpp"
#include "consumer.hpp"
#include "sample_alert.hpp"
#include "source_run.hpp"

namespace {

using namespace kavrel_test;
using kavrel_core::RabbitMQConsumer;

// This file alone uses this whitelisted exchange, so parallel tests do not meet.
const std::string exchange = "quorvane.news.context";

class ConsumerPeersTest : public AmqpTest {};

TEST_F(ConsumerPeersTest, ASecondCopyTakesTheNextQueueAndBothReceiveEveryAlert) {
  auto pool = connect();
  ASSERT_TRUE(pool);
  const std::string instance = unique_name("peer");
  const std::string first_queue = exchange + ".kavrel-" + instance;
  const std::string second_queue = first_queue + "-1";

  // Both copies are created with the same instance name, which is what makes them compete for the
  // same queue.
  auto create = [&] {
    auto consumer = run(RabbitMQConsumer::create(test_amqp_url(), exchange, instance, 10));
    EXPECT_TRUE(consumer) << consumer.error().message;
    return std::move(*consumer);
  };
  SourceRun first(executor, create());
  // The first source must be consuming before the second starts. Otherwise the second could find
  // the queue without a consumer and take it.
  ASSERT_TRUE(first.next<kavrel_core::Connected>());
  SourceRun second(executor, create());
  ASSERT_TRUE(second.next<kavrel_core::Connected>());
  EXPECT_TRUE(log.contains(Level::Info, "Consuming from queue: " + first_queue));
  EXPECT_TRUE(log.contains(Level::Debug, "Queue '" + first_queue + "' has 1 active consumers, trying next"));
  EXPECT_TRUE(log.contains(Level::Info, "Consuming from queue: " + second_queue));

  std::vector<quorvane_common::alerts::EvaluatedAlert> alerts;
  // Symbols P0 to P4 and prices 10 to 14 make each alert different, so a lost, repeated or swapped
  // one fails the comparison below.
  for (int i = 0; i < 5; ++i) alerts.push_back(sample_alert("P" + std::to_string(i), 10.0 + i));
  // Publishing waits until both sources are connected, because a fanout exchange copies a message
  // only to the queues bound at that moment.
  auto publisher = channel(*pool);
  for (const auto& alert : alerts) {
    ASSERT_TRUE(run(publisher.basic_publish(exchange, "", quorvane_common::alerts::encode_json(alert))));
  }
  // Each source must see all five alerts in order. Had both consumed from one queue, the broker
  // would have divided the alerts between them.
  for (SourceRun* consumer : {&first, &second}) {
    for (const auto& sent : alerts) {
      const auto received = consumer->next<kavrel_core::Evaluated>();
      ASSERT_TRUE(received);
      EXPECT_EQ(received->alert, sent);
    }
  }

  first.shut_down();
  second.shut_down();
  EXPECT_TRUE(first.result());
  EXPECT_TRUE(second.result());
  // The queues go only after both sources have ended, since deleting a queue in use cancels its
  // consumer. Each has a dead-letter queue to remove as well.
  for (const auto& queue : {first_queue, second_queue}) {
    EXPECT_TRUE(run(publisher.queue_delete(queue)));
    EXPECT_TRUE(run(publisher.queue_delete(queue + ".dlq")));
  }
}

}  // namespace
