// Consumer queues, their dead-letter queues, queue selection and consuming,
// against the real broker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "amqp_fixture.hpp"
#include "blocking_queue.hpp"
#include "rabbitmq/queue_names.hpp"
#include "tcp_forwarder.hpp"

namespace {

using namespace kavrel_test;
using quorvane_common::rabbitmq::AmqpConsumer;
using quorvane_common::rabbitmq::DeliveryHandler;
using quorvane_common::rabbitmq::QueueOptions;
using quorvane_common::rabbitmq::Settlement;
using quorvane_common::rabbitmq::StreamEnd;
using quorvane_common::rabbitmq::StreamError;
using namespace std::chrono_literals;

// This file alone uses this whitelisted exchange, so parallel tests do not meet.
const std::string exchange = "quorvane.candles";

struct QueueRow {
  std::string durable, auto_delete, exclusive, arguments;
  bool operator==(const QueueRow&) const = default;
};

std::optional<QueueRow> broker_queue(const std::string& name) {
  for (const auto& row : broker_list({"list_queues", "name", "durable", "auto_delete", "exclusive", "arguments"})) {
    if (row.size() == 5 && row[0] == name) return QueueRow{row[1], row[2], row[3], row[4]};
  }
  return std::nullopt;
}

// As rabbitmqctl shows them; it writes the empty long string as [].
std::string consumer_arguments(const std::string& dlq, int ttl) {
  return R"([{"x-dead-letter-exchange",[]},{"x-dead-letter-routing-key",")" + dlq + R"("},{"x-message-ttl",)" +
         std::to_string(ttl) + "}]";
}

std::string dlq_arguments(int ttl) { return R"([{"x-message-ttl",)" + std::to_string(ttl) + "}]"; }

// A consumer whose handler hands every body to the test. It leaves each delivery
// unsettled, or, when the test settles them, waits for the test's word on each
// (up to 10 s); the broker thread waits with it, so the test must not ask the
// pool for anything meanwhile.
struct Consumer {
  std::shared_ptr<BlockingQueue<std::string>> taken;
  std::shared_ptr<BlockingQueue<Settlement>> verdicts;
  AmqpConsumer handle;

  std::optional<std::string> next() { return taken->pop(10s); }
  void settle(Settlement settlement) { verdicts->push(settlement); }
};

class QueueTest : public AmqpTest {
 protected:
  void SetUp() override {
    pool = connect();
    ASSERT_TRUE(pool);
    base = unique_name("kavrel-test");
  }
  void TearDown() override { delete_queues(); }

  void delete_queues() {
    if (!pool) return;
    auto cleanup = channel(*pool);
    for (std::uint32_t n = 0; n < 10; ++n) {
      const auto queue = quorvane_common::rabbitmq::queue_name(exchange, quorvane_common::rabbitmq::candidate_name(base, n));
      EXPECT_TRUE(run(cleanup.queue_delete(queue)));
      EXPECT_TRUE(run(cleanup.queue_delete(queue + ".dlq")));
    }
  }

  quorvane_common::rabbitmq::PoolResult<std::string> setup(std::uint64_t msg_ttl = 5000, std::uint64_t dlq_ttl = 60000) {
    return run(pool->setup_fanout_consumer_queue(exchange, base, msg_ttl, dlq_ttl, 10));
  }

  Consumer consume(const std::string& queue, std::uint16_t prefetch = 10, bool settled_by_test = false) {
    auto taken = std::make_shared<BlockingQueue<std::string>>();
    auto verdicts = std::make_shared<BlockingQueue<Settlement>>();
    DeliveryHandler handler{.decide = [taken, verdicts, settled_by_test](std::string_view body) {
      taken->push(std::string(body));
      return settled_by_test ? verdicts->pop(10s).value_or(Settlement::Leave) : Settlement::Leave;
    }};
    auto consumer = run(pool->start_consuming(queue, base, prefetch, handler));
    EXPECT_TRUE(consumer) << consumer.error().display();
    return Consumer{std::move(taken), std::move(verdicts), std::move(*consumer)};
  }

  std::uint32_t message_count(const std::string& queue) {
    const auto info = run(channel(*pool).queue_declare(QueueOptions{.name = queue, .passive = true}));
    EXPECT_TRUE(info) << info.error();
    return info ? info->message_count : 0;
  }

  // Straight to the test's own queue: the tests of this file run side by side and
  // share the fanout exchange, which would hand each test's messages to the others.
  void publish(const std::string& queue, const std::string& body) { publish_with(*pool, queue, body); }
  void publish_with(quorvane_common::rabbitmq::RabbitMQPool& through, const std::string& queue, const std::string& body) {
    ASSERT_TRUE(run(channel(through).basic_publish("", queue, body)));
  }

  std::shared_ptr<quorvane_common::rabbitmq::RabbitMQPool> pool;
  std::string base;
};

TEST_F(QueueTest, AFreshBrokerGetsTheQueueItsDeadLetterQueueAndTheBinding) {
  const auto mark = log_mark();
  const auto chosen = setup();
  ASSERT_TRUE(chosen) << chosen.error().display();
  const std::string queue = exchange + "." + base;
  const std::string dlq = queue + ".dlq";
  EXPECT_EQ(*chosen, queue);
  EXPECT_EQ(log_since(mark), (std::vector<std::string>{
                                 "INFO Declared fanout exchange: " + exchange,
                                 "INFO Declared queue: " + queue + " (message TTL: 5000ms)",
                                 "INFO Declared DLQ: " + dlq + " (TTL: 60000ms)",
                                 "INFO Declared fanout exchange: " + exchange,
                                 "INFO Bound queue " + queue + " to exchange " + exchange,
                                 "INFO Created new queue '" + queue + "' for consumer '" + base +
                                     "' (message TTL: 5000ms)",
                             }));
  EXPECT_EQ(broker_queue(queue), (QueueRow{"false", "false", "false", consumer_arguments(dlq, 5000)}));
  EXPECT_EQ(broker_queue(dlq), (QueueRow{"false", "false", "false", dlq_arguments(60000)}));
  bool bound = false;
  for (const auto& row : broker_list({"list_bindings", "source_name", "destination_name", "routing_key"})) {
    if (row.size() >= 2 && row[0] == exchange && row[1] == queue) bound = true;
  }
  EXPECT_TRUE(bound);
}

TEST_F(QueueTest, BusyCandidatesAreSkippedUpToTheLimit) {
  std::vector<Consumer> consumers;
  for (int n = 0; n < 10; ++n) {
    const auto mark = log_mark();
    const auto chosen = setup();
    ASSERT_TRUE(chosen) << chosen.error().display();
    const std::string expected = exchange + "." + quorvane_common::rabbitmq::candidate_name(base, n);
    EXPECT_EQ(*chosen, expected);
    if (n == 1) {
      EXPECT_EQ(log_since(mark)[1], "DEBUG Queue '" + exchange + "." + base + "' has 1 active consumers, trying next");
    }
    consumers.push_back(consume(*chosen));
  }
  const auto mark = log_mark();
  const auto none = setup();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "RabbitMQ error: Could not find available queue after 10 attempts (base: " + base + ")");
  EXPECT_EQ(std::ranges::count_if(log_since(mark), [](const std::string& line) { return line.starts_with("DEBUG Queue '"); }),
            10);
}

TEST_F(QueueTest, LeftOverQueuesWithOtherArgumentsAreMigrated) {
  struct Case {
    int queue_ttl_before;
    int dlq_ttl_before;
  };
  for (const Case c : {Case{1000, 2000}, Case{5000, 2000}}) {
    base = unique_name("kavrel-test");
    const std::string queue = exchange + "." + base;
    const std::string dlq = queue + ".dlq";
    ASSERT_TRUE(run(channel(*pool).queue_declare(QueueOptions{
        .name = queue, .arguments = quorvane_common::rabbitmq::consumer_queue_arguments(dlq, c.queue_ttl_before)})));
    ASSERT_TRUE(run(channel(*pool).queue_declare(
        QueueOptions{.name = dlq, .arguments = quorvane_common::rabbitmq::dlq_arguments(c.dlq_ttl_before)})));

    const auto mark = log_mark();
    const auto chosen = setup();
    ASSERT_TRUE(chosen) << chosen.error().display();
    EXPECT_EQ(*chosen, queue);
    std::vector<std::string> expected = {"INFO Declared fanout exchange: " + exchange,
                                         "INFO Found available queue '" + queue +
                                             "' (exists, 0 consumers) - ensuring queue/DLQ config is current"};
    if (c.queue_ttl_before != 5000) {
      expected.push_back("WARN Queue " + queue + " exists with different arguments, deleting and recreating...");
      expected.push_back("INFO Deleted queue: " + queue);
      expected.push_back("INFO Recreated queue: " + queue + " with message TTL: 5000ms");
    } else {
      expected.push_back("INFO Declared queue: " + queue + " (message TTL: 5000ms)");
    }
    expected.push_back("WARN DLQ " + dlq + " exists with different arguments, deleting and recreating...");
    expected.push_back("INFO Deleted DLQ: " + dlq);
    expected.push_back("INFO Recreated DLQ: " + dlq + " with TTL: 60000ms");
    expected.push_back("INFO Declared fanout exchange: " + exchange);
    expected.push_back("INFO Bound queue " + queue + " to exchange " + exchange);
    EXPECT_EQ(log_since(mark), expected);
    EXPECT_EQ(broker_queue(queue)->arguments, consumer_arguments(dlq, 5000));
    EXPECT_EQ(broker_queue(dlq)->arguments, dlq_arguments(60000));
    delete_queues();
  }
}

TEST_F(QueueTest, RejectedAndExpiredMessagesAreDeadLettered) {
  // Long enough for the broker's tool to look at the queue before anything expires.
  const auto chosen = setup(/*msg_ttl=*/4000);
  ASSERT_TRUE(chosen) << chosen.error().display();
  const std::string dlq = *chosen + ".dlq";
  {
    auto consumer = consume(*chosen, /*prefetch=*/2, /*settled_by_test=*/true);
    // Through a connection of its own: the handler holds the consumer's broker thread.
    auto publisher = connect();
    ASSERT_TRUE(publisher);
    for (const char* body : {"kept", "rejected", "requeued"}) publish_with(*publisher, *chosen, body);
    auto kept = consumer.next();
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "kept");
    // The prefetch window holds the third back until one of the two is settled.
    for (const auto& row : broker_list({"list_queues", "name", "messages_unacknowledged", "messages_ready"})) {
      if (row[0] == *chosen) {
        EXPECT_EQ(row, (std::vector<std::string>{*chosen, "2", "1"}));
      }
    }
    consumer.settle(Settlement::Ack);
    auto rejected = consumer.next();
    ASSERT_TRUE(rejected);
    EXPECT_EQ(*rejected, "rejected");
    consumer.settle(Settlement::Reject);
    auto third = consumer.next();
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, "requeued");
    consumer.settle(Settlement::Leave);
  }
  // Dropping the consumer returned "requeued" to the queue; nobody takes it or the next one.
  publish(*chosen, "expired");
  ASSERT_TRUE(wait_until([&] { return message_count(dlq) == 3; }));
  EXPECT_EQ(message_count(*chosen), 0u);

  auto dead = consume(dlq);
  std::multiset<std::string> bodies;
  for (int i = 0; i < 3; ++i) {
    auto item = dead.next();
    ASSERT_TRUE(item);
    bodies.insert(*item);
  }
  EXPECT_EQ(bodies, (std::multiset<std::string>{"rejected", "requeued", "expired"}));
}

// The handler runs on the broker thread and may refer to its owner's frame: once
// the consumer is dropped, it must never run again, even with deliveries in flight.
TEST_F(QueueTest, AHandlerStopsWithItsStreamWhileDeliveriesAreInFlight) {
  const auto chosen = setup();
  ASSERT_TRUE(chosen) << chosen.error().display();
  for (int i = 0; i < 100; ++i) publish(*chosen, "m" + std::to_string(i));
  std::atomic<bool> dropped{false};
  std::atomic<int> calls{0};
  std::atomic<int> calls_after_drop{0};
  BlockingQueue<int> first;
  {
    DeliveryHandler handler{
        .decide =
            [&](std::string_view) {
              if (dropped.load()) ++calls_after_drop;
              if (++calls == 1) first.push(1);
              std::this_thread::sleep_for(2ms);
              return Settlement::Ack;
            },
        .ack_failed = [](const std::string& error) { ADD_FAILURE() << "ack failed: " << error; },
    };
    auto consumer = run(pool->start_consuming(*chosen, base, 10, handler));
    ASSERT_TRUE(consumer) << consumer.error().display();
    ASSERT_TRUE(first.pop(10s));
  }
  dropped.store(true);
  const int at_drop = calls.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls_after_drop.load(), 0);
  EXPECT_EQ(calls.load(), at_drop);
  EXPECT_LT(at_drop, 100);
  // What the handler did not take went back to the queue.
  EXPECT_TRUE(wait_until([&] { return message_count(*chosen) == static_cast<std::uint32_t>(100 - at_drop); }));
}

TEST_F(QueueTest, StartConsumingReportsAMissingQueueAndTheStreamEndsWhenTheQueueGoes) {
  const auto missing = run(pool->start_consuming(exchange + "." + base, base, 10,
                                                 {.decide = [](std::string_view) { return Settlement::Leave; }}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "RabbitMQ error: Failed to start consuming: server channel error 404: NOT_FOUND - no queue '" +
                                           exchange + "." + base + "' in vhost '/'");

  const auto chosen = setup();
  ASSERT_TRUE(chosen);
  const auto mark = log_mark();
  auto consumer = consume(*chosen, 7);
  EXPECT_EQ(log_since(mark), std::vector<std::string>{"INFO Started consuming from queue: " + *chosen + " (prefetch: 7)"});
  ASSERT_TRUE(run(channel(*pool).queue_delete(*chosen)));
  EXPECT_TRUE(std::holds_alternative<StreamEnd>(run(consumer.handle.ended())));
}

TEST_F(QueueTest, AConnectionClosedByTheBrokerEndsTheStreamWithAnError) {
  TcpForwarder forwarder("127.0.0.1", test_amqp_port());
  pool = connect(amqp_url_with_port(forwarder.port()));
  ASSERT_TRUE(pool);
  const auto chosen = setup();
  ASSERT_TRUE(chosen);
  auto consumer = consume(*chosen);
  const auto ports = forwarder.upstream_ports();
  ASSERT_EQ(ports.size(), 1u);
  close_broker_connection(ports[0], "test");
  const auto item = run(consumer.handle.ended());
  ASSERT_TRUE(std::holds_alternative<StreamError>(item));
  EXPECT_EQ(std::get<StreamError>(item).text, "server connection error 320: CONNECTION_FORCED - test");
  pool = connect();  // the forwarder goes with this test; cleaning up needs a direct connection
}

}  // namespace
