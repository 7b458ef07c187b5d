// The broker closes the source's connection: the source reports it, waits five
// seconds, reconnects the pool and consumes from the same queue again.
#include <gtest/gtest.h>

#include "alerts/encode.hpp"
#include "amqp_fixture.hpp"
#include "consumer.hpp"
#include "sample_alert.hpp"
#include "source_run.hpp"
#include "tcp_forwarder.hpp"

namespace {

using namespace kavrel_test;
using kavrel_core::RabbitMQConsumer;

// This file alone uses this whitelisted exchange, so parallel tests do not meet.
const std::string exchange = "quorvane.pattern-alerts";

class ConsumerReconnectTest : public AmqpTest {};

TEST_F(ConsumerReconnectTest, AfterTheBrokerClosesTheConnectionAlertsFlowAgainOnTheSameQueue) {
  auto pool = connect();
  ASSERT_TRUE(pool);
  const std::string instance = unique_name("reconnect");
  const std::string queue = exchange + ".kavrel-" + instance;
  // The source talks to the broker through a forwarder, so the test can name its connection.
  TcpForwarder forwarder("127.0.0.1", test_amqp_port());
  auto created = run(RabbitMQConsumer::create(amqp_url_with_port(forwarder.port()), exchange, instance, 10));
  ASSERT_TRUE(created) << created.error().message;
  SourceRun consumer(executor, std::move(*created));
  ASSERT_TRUE(consumer.next<kavrel_core::Connected>());
  const std::string connected_line = "Connected to RabbitMQ, consuming from " + queue;
  // The source sends Connected before it logs the line, and the test may see the event first.
  ASSERT_TRUE(log.wait_for(quorvane_common::log::Level::Info, connected_line));

  const auto ports = forwarder.upstream_ports();
  ASSERT_EQ(ports.size(), 1u);
  const auto mark = log_mark();
  close_broker_connection(ports[0], "maintenance");
  const std::string reason = "server connection error 320: CONNECTION_FORCED - maintenance";

  const auto error = consumer.next_event();
  ASSERT_TRUE(error);
  ASSERT_TRUE(std::holds_alternative<kavrel_core::Error>(*error));
  EXPECT_EQ(std::get<kavrel_core::Error>(*error).text, reason);
  const auto disconnected = consumer.next_event();
  ASSERT_TRUE(disconnected);
  EXPECT_TRUE(std::holds_alternative<kavrel_core::Disconnected>(*disconnected));
  const auto stream_lost = std::chrono::steady_clock::now();

  const auto reconnected = consumer.next_event();
  ASSERT_TRUE(reconnected);
  EXPECT_TRUE(std::holds_alternative<kavrel_core::Connected>(*reconnected));
  EXPECT_GE(std::chrono::steady_clock::now() - stream_lost, std::chrono::milliseconds(4500));
  ASSERT_TRUE(log.wait_for_count(quorvane_common::log::Level::Info, connected_line, 2));
  EXPECT_EQ(log_since(mark), (std::vector<std::string>{
                                 "ERROR Consumer error: " + reason,
                                 "INFO Reconnecting to RabbitMQ...",
                                 "WARN RabbitMQ connection is dead, attempting to reconnect...",
                                 "INFO Successfully reconnected to RabbitMQ",
                                 "INFO Started consuming from queue: " + queue + " (prefetch: 10)",
                                 "INFO Connected to RabbitMQ, consuming from " + queue,
                             }));

  const auto alert = sample_alert("AGAIN", 3.25);
  ASSERT_TRUE(run(channel(*pool).basic_publish(exchange, "", quorvane_common::alerts::encode_json(alert))));
  const auto received = consumer.next<kavrel_core::Evaluated>();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->alert, alert);

  consumer.shut_down();
  EXPECT_TRUE(consumer.result());
  EXPECT_TRUE(run(channel(*pool).queue_delete(queue)));
  EXPECT_TRUE(run(channel(*pool).queue_delete(queue + ".dlq")));
}

}  // namespace
