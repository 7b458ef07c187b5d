// Exchange declaration, the whitelist and the binding repair against the real broker.
#include <gtest/gtest.h>

#include "amqp_fixture.hpp"

namespace {

using namespace kavrel_test;
using quorvane_common::rabbitmq::QueueOptions;

// This file alone uses this whitelisted exchange, so parallel tests do not meet.
const std::string exchange = "quorvane.bars";

// Asks the broker for its own list of bindings, so a test does not depend on what the pool
// reports. The size check comes first so that a shorter row is never indexed out of range.
bool has_binding(const std::string& source, const std::string& queue) {
  for (const auto& row : broker_list({"list_bindings", "source_name", "destination_name"})) {
    if (row.size() == 2 && row[0] == source && row[1] == queue) return true;
  }
  return false;
}

class ExchangeTest : public AmqpTest {
 protected:
  void SetUp() override {
    pool = connect();
    ASSERT_TRUE(pool);
  }
  // GoogleTest calls TearDown even when SetUp failed fatally, so the pool can be null here.
  void TearDown() override {
    if (!pool) return;
    auto cleanup = channel(*pool);
    for (const auto& queue : queues) EXPECT_TRUE(run(cleanup.queue_delete(queue)));
  }
  // Returns a value, so it must use EXPECT: the ASSERT macros work only in functions returning
  // void. The name is recorded for TearDown, which deletes the queue.
  std::string declare_queue() {
    const std::string name = unique_name("kavrel-test.exchanges");
    auto declared = run(channel(*pool).queue_declare(QueueOptions{.name = name}));
    EXPECT_TRUE(declared) << declared.error();
    queues.push_back(name);
    return name;
  }

  std::shared_ptr<quorvane_common::rabbitmq::RabbitMQPool> pool;
  // Only queues are tracked. A test that makes an exchange of its own deletes it itself.
  std::vector<std::string> queues;
};

TEST_F(ExchangeTest, BindQueueRefusesAnExchangeOutsideTheWhitelistBeforeAskingTheBroker) {
  const auto mark = log_mark();
  // The name differs from a whitelisted one only in its capitals, so this also shows that the
  // comparison is case-sensitive. The queue is never declared, yet the error is about the
  // exchange.
  const auto bound = run(pool->bind_queue("any-queue", "Quorvane.Alerts.Evaluated"));
  ASSERT_FALSE(bound);
  // The text is compared in full, so a change to the whitelist or to its order must be repeated
  // here.
  EXPECT_EQ(bound.error().display(),
            "RabbitMQ error: Unknown exchange 'Quorvane.Alerts.Evaluated'. Exchange must be declared in "
            "KNOWN_EXCHANGES whitelist (common/src/rabbitmq). Known exchanges: quorvane.api.commands, "
            "quorvane.alerts, quorvane.alerts.enriched, quorvane.alerts.evaluated, quorvane.bars, quorvane.candles, "
            "quorvane.config.updates, quorvane.market-data, quorvane.news, quorvane.news.context, "
            "quorvane.pattern-alerts, quorvane.universe.updates, quorvane.volume-acceleration, "
            "quorvane.watchlist.commands, quorvane.luld, quorvane.l2, quorvane.scanner");
  // No log line and no such exchange on the broker together show that nothing was declared before
  // the refusal.
  EXPECT_EQ(log_since(mark), std::vector<std::string>{});
  for (const auto& row : broker_list({"list_exchanges", "name"})) EXPECT_NE(row[0], "Quorvane.Alerts.Evaluated");
}

TEST_F(ExchangeTest, BindQueueDeclaresADurableFanoutExchangeAndBinds) {
  // An exchange left by an earlier run would hide how bind_queue declares it, so it is removed
  // first. RabbitMQ also reports success when there is none to delete.
  ASSERT_TRUE(run(channel(*pool).exchange_delete(exchange)));
  const std::string queue = declare_queue();
  const auto mark = log_mark();
  const auto bound = run(pool->bind_queue(queue, exchange));
  ASSERT_TRUE(bound) << bound.error().display();
  // The order matters: the exchange has to exist before a queue can be bound to it.
  EXPECT_EQ(log_since(mark), (std::vector<std::string>{
                                 "INFO Declared fanout exchange: " + exchange,
                                 "INFO Bound queue " + queue + " to exchange " + exchange,
                             }));
  // Without this flag the loop would pass even if the exchange were missing from the list.
  bool found = false;
  for (const auto& row : broker_list({"list_exchanges", "name", "type", "durable", "auto_delete", "internal"})) {
    if (row[0] != exchange) continue;
    found = true;
    EXPECT_EQ(row, (std::vector<std::string>{exchange, "fanout", "true", "false", "false"}));
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(has_binding(exchange, queue));
}

TEST_F(ExchangeTest, AnExchangeOfAnotherTypeFailsTheDeclaration) {
  const std::string direct = unique_name("kavrel-test.direct");
  ASSERT_TRUE(run(channel(*pool).exchange_declare(direct, "direct", false)));
  // Called directly because bind_queue would refuse this name, which is not on the whitelist. The
  // broker does not let an existing exchange be declared again with another type.
  const auto declared = run(pool->declare_fanout_exchange(direct));
  ASSERT_FALSE(declared);
  const std::string text = declared.error().display();
  // rfind with position 0 tests for a prefix, so the rest of the broker's explanation is not
  // pinned down.
  EXPECT_EQ(text.rfind("RabbitMQ error: Failed to declare fanout exchange " + direct +
                           ": server channel error 406: PRECONDITION_FAILED - inequivalent arg 'type'",
                       0),
            0u)
      << text;
  ASSERT_TRUE(run(channel(*pool).exchange_delete(direct)));
}

TEST_F(ExchangeTest, VerifyBindingOnlyLogsWhenEverythingExists) {
  const std::string queue = declare_queue();
  ASSERT_TRUE(run(pool->bind_queue(queue, exchange)));
  const auto mark = log_mark();
  ASSERT_TRUE(run(pool->verify_binding(queue, exchange)));
  // A single debug line means that the repair path, which logs at info level, was not taken.
  EXPECT_EQ(log_since(mark),
            std::vector<std::string>{"DEBUG Verified binding: queue " + queue + " -> exchange " + exchange});
}

TEST_F(ExchangeTest, VerifyBindingRecreatesADeletedExchangeAndBindsAgain) {
  // An exchange of its own: deleting it must not disturb other tests.
  const std::string own = unique_name("kavrel-test.verify");
  const std::string queue = declare_queue();
  ASSERT_TRUE(run(pool->declare_fanout_exchange(own)));
  // Bound through the channel, as bind_queue accepts only whitelisted exchanges.
  ASSERT_TRUE(run(channel(*pool).queue_bind(queue, own, "")));
  // Deleting an exchange also drops its bindings. The check below confirms that before the repair
  // is tried, or the test could pass with the old binding.
  ASSERT_TRUE(run(channel(*pool).exchange_delete(own)));
  ASSERT_FALSE(has_binding(own, queue));

  const auto mark = log_mark();
  const auto verified = run(pool->verify_binding(queue, own));
  ASSERT_TRUE(verified) << verified.error().display();
  // The three lines trace the repair: the bind finds no exchange, the exchange is declared, and
  // the second bind succeeds.
  EXPECT_EQ(log_since(mark), (std::vector<std::string>{
                                 "INFO Exchange " + own + " not found while binding queue " + queue +
                                     ", re-creating exchange",
                                 "INFO Declared fanout exchange: " + own,
                                 "INFO Re-established binding: queue " + queue + " -> exchange " + own,
                             }));
  EXPECT_TRUE(has_binding(own, queue));
  ASSERT_TRUE(run(channel(*pool).exchange_delete(own)));
}

TEST_F(ExchangeTest, VerifyBindingOfAMissingQueueFailsAfterTheRepair) {
  const std::string own = unique_name("kavrel-test.verify");
  const std::string missing = unique_name("kavrel-test.missing");
  // Neither the exchange nor the queue exists. The repair creates the exchange, but the second
  // bind still fails with 404 for the queue, which verify_binding does not create.
  const auto verified = run(pool->verify_binding(missing, own));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().display(),
            "RabbitMQ error: Failed to bind queue " + missing + " to exchange " + own +
                " after re-creating: server channel error 404: NOT_FOUND - no queue '" + missing +
                "' in vhost '/'");
  // The failed call leaves the exchange it re-created on the broker, so it has to be deleted here.
  ASSERT_TRUE(run(channel(*pool).exchange_delete(own)));
}

}  // namespace
