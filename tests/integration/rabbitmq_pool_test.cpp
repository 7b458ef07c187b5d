// The connection pool against the real broker: connecting, the slots, and the
// repair of a connection the network or the broker dropped.
#include <gtest/gtest.h>

#include "amqp_fixture.hpp"
#include "rabbitmq/url_mask.hpp"
#include "tcp_forwarder.hpp"

namespace {

using namespace kavrel_test;
using quorvane_common::rabbitmq::RabbitMQPool;

class PoolTest : public AmqpTest {};

TEST_F(PoolTest, ConnectsWithOneChannelPerSlotAndMasksThePassword) {
  TcpForwarder forwarder("127.0.0.1", test_amqp_port());
  const std::string url = amqp_url_with_port(forwarder.port());
  auto pool = connect(url, 3);
  ASSERT_TRUE(pool);
  EXPECT_EQ(log_since(0), (std::vector<std::string>{
                              "INFO Connecting to RabbitMQ: " + quorvane_common::rabbitmq::mask_password(url),
                              "INFO Connected to RabbitMQ",
                              "DEBUG Created channel 0",
                              "DEBUG Created channel 1",
                              "DEBUG Created channel 2",
                          }));
  EXPECT_NE(log_since(0)[0].find("guest:****@"), std::string::npos);
  EXPECT_EQ(log.count_containing("guest:guest"), 0);

  std::vector<std::size_t> slots;
  for (int i = 0; i < 5; ++i) slots.push_back(pool->next_slot_index());
  EXPECT_EQ(slots, (std::vector<std::size_t>{0, 1, 2, 0, 1}));

  // The broker's view of this connection: a 60 s heartbeat, and the capability
  // that makes it announce cancelled consumers.
  const auto ports = forwarder.upstream_ports();
  ASSERT_EQ(ports.size(), 1u);
  bool found = false;
  for (const auto& row : broker_list({"list_connections", "peer_port", "timeout", "channels", "client_properties"})) {
    if (row.size() < 4 || row[0] != std::to_string(ports[0])) continue;
    found = true;
    EXPECT_EQ(row[1], "60");
    EXPECT_EQ(row[2], "3");
    EXPECT_NE(row[3].find("{\"consumer_cancel_notify\",true}"), std::string::npos) << row[3];
  }
  EXPECT_TRUE(found);
}

TEST_F(PoolTest, CreationFailuresCarryTheClientsReason) {
  TcpForwarder refusing("127.0.0.1", test_amqp_port());
  refusing.stop_listening();
  struct Case {
    std::string url;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {amqp_url_with_port(refusing.port()),
       "could not connect to 127.0.0.1:" + std::to_string(refusing.port()) + ": a socket error occurred"},
      {"amqp://guest:wrong-secret@127.0.0.1:" + std::to_string(test_amqp_port()) + "/%2f",
       "login refused: server connection error 403: ACCESS_REFUSED"},
      {"amqp://guest:guest@127.0.0.1:" + std::to_string(test_amqp_port()) + "/no-such-vhost",
       "login refused: server connection error 530: NOT_ALLOWED"},
      {"", "invalid AMQP URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto pool = run(RabbitMQPool::create({c.url, 1}));
    ASSERT_FALSE(pool);
    const std::string text = pool.error().display();
    EXPECT_EQ(text.rfind("RabbitMQ error: Failed to connect: " + c.reason, 0), 0u) << text;
    EXPECT_EQ(text.find("wrong-secret"), std::string::npos);
  }
  EXPECT_EQ(log.count_containing("wrong-secret"), 0);
  EXPECT_EQ(log.count_containing("Connected to RabbitMQ"), 0);
}

TEST_F(PoolTest, AConnectionClosedByTheBrokerIsRepairedOnTheNextCall) {
  TcpForwarder forwarder("127.0.0.1", test_amqp_port());
  auto pool = connect(amqp_url_with_port(forwarder.port()));
  ASSERT_TRUE(pool);
  auto before = channel(*pool);
  const auto ports = forwarder.upstream_ports();
  ASSERT_EQ(ports.size(), 1u);
  close_broker_connection(ports[0], "closed by the test");
  ASSERT_TRUE(wait_until([&] { return !before.is_open(); }));

  const auto mark = log_mark();
  auto after = run(pool->get_channel());
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_TRUE(after->is_open());
  EXPECT_EQ(log_since(mark), (std::vector<std::string>{
                                 "WARN RabbitMQ connection is dead, attempting to reconnect...",
                                 "INFO Successfully reconnected to RabbitMQ",
                                 "WARN Replaced closed channel in pool slot 0 with new channel",
                             }));
  // The slot is healthy again: the next call only opens a channel.
  const auto quiet = log_mark();
  ASSERT_TRUE(run(pool->get_channel()));
  EXPECT_EQ(log_since(quiet), std::vector<std::string>{});
}

TEST_F(PoolTest, WhileTheBrokerIsUnreachableEveryCallTriesAgain) {
  TcpForwarder forwarder("127.0.0.1", test_amqp_port());
  auto pool = connect(amqp_url_with_port(forwarder.port()));
  ASSERT_TRUE(pool);
  auto before = channel(*pool);
  forwarder.stop_listening();
  forwarder.drop_connections();
  ASSERT_TRUE(wait_until([&] { return !before.is_open(); }));

  const std::string expected =
      "RabbitMQ error: Failed to create replacement channel for slot 0: RabbitMQ error: Failed to reconnect to "
      "RabbitMQ: could not connect to 127.0.0.1:" +
      std::to_string(forwarder.port()) + ": a socket error occurred";
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto failed = run(pool->get_channel());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), expected);
  }
  EXPECT_EQ(log.count_containing("RabbitMQ connection is dead, attempting to reconnect..."), 2);

  forwarder.start_listening();
  const auto repaired = run(pool->get_channel());
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_EQ(log.count_containing("Successfully reconnected to RabbitMQ"), 1);
}

TEST_F(PoolTest, ConcurrentCallersShareOneReconnect) {
  TcpForwarder forwarder("127.0.0.1", test_amqp_port());
  auto pool = connect(amqp_url_with_port(forwarder.port()));
  ASSERT_TRUE(pool);
  auto before = channel(*pool);
  forwarder.drop_connections();
  ASSERT_TRUE(wait_until([&] { return !before.is_open(); }));

  // Each caller on a strand of its own, as two tasks of the program would be.
  std::vector<std::future<quorvane_common::rabbitmq::PoolResult<quorvane_common::rabbitmq::AmqpChannel>>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(start_coroutine(boost::asio::make_strand(threads), pool->get_channel()));
  }
  for (auto& call : calls) {
    const auto result = call.get();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(result->is_open());
  }
  EXPECT_EQ(log.count_containing("RabbitMQ connection is dead, attempting to reconnect..."), 1);
  EXPECT_EQ(log.count_containing("Successfully reconnected to RabbitMQ"), 1);
  EXPECT_EQ(log.count_containing("Replaced closed channel in pool slot 0 with new channel"), 1);
  EXPECT_EQ(forwarder.upstream_ports().size(), 1u);
}

}  // namespace

namespace {

// Two nodes of a cluster, played by two forwarders to the one broker.
TEST_F(PoolTest, OfSeveralAddressesTheFirstThatAnswersIsUsedAndEachReconnectTriesTheNext) {
  TcpForwarder node1("127.0.0.1", test_amqp_port());
  TcpForwarder node2("127.0.0.1", test_amqp_port());
  const std::string url1 = amqp_url_with_port(node1.port());
  const std::string url2 = amqp_url_with_port(node2.port());
  const auto masked = [](const std::string& url) { return quorvane_common::rabbitmq::mask_password(url); };

  // Node 1 is down at start: node 2 serves.
  node1.stop_listening();
  auto created = run(RabbitMQPool::create({url1, 1, {url2}}));
  ASSERT_TRUE(created) << created.error().display();
  auto pool = *created;
  EXPECT_EQ(log_since(0, quorvane_common::rabbitmq::log_target),
            (std::vector<std::string>{"INFO Connecting to RabbitMQ: " + masked(url1),
                                      "INFO Connecting to RabbitMQ: " + masked(url2), "INFO Connected to RabbitMQ",
                                      "DEBUG Created channel 0"}));
  EXPECT_EQ(node2.upstream_ports().size(), 1u);
  EXPECT_EQ(log.count_containing("guest:guest"), 0);

  // Node 2 goes: the reconnect goes round to node 1, back by now.
  auto before = channel(*pool);
  node1.start_listening();
  node2.stop_listening();
  node2.drop_connections();
  ASSERT_TRUE(wait_until([&] { return !before.is_open(); }));
  const auto mark = log_mark();
  auto repaired = run(pool->create_channel());
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_EQ(log_since(mark), (std::vector<std::string>{"WARN RabbitMQ connection is dead, attempting to reconnect...",
                                                       "INFO Connecting to RabbitMQ: " + masked(url1),
                                                       "INFO Successfully reconnected to RabbitMQ"}));
  EXPECT_EQ(node1.upstream_ports().size(), 1u);
}

TEST_F(PoolTest, EveryAddressIsCheckedAndAFailureNamesItsAddressMasked) {
  TcpForwarder refusing("127.0.0.1", test_amqp_port());
  refusing.stop_listening();
  const std::string live = test_amqp_url();
  const std::string dead = amqp_url_with_port(refusing.port());
  // A bad address is refused before any is used, wherever it stands.
  const auto bad = run(RabbitMQPool::create({live, 1, {"amqp://u:wrong-secret@h:port"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "RabbitMQ error: Failed to connect: amqp://u:****@h:port: invalid AMQP URL: expected "
            "amqp://[user[:password]@]host[:port][/vhost]");
  // When none answers, each says why.
  const auto none = run(RabbitMQPool::create({dead, 1, {dead + "?heartbeat=5"}}));
  ASSERT_FALSE(none);
  const std::string why = "could not connect to 127.0.0.1:" + std::to_string(refusing.port()) + ": a socket error occurred";
  EXPECT_EQ(none.error().display(), "RabbitMQ error: Failed to connect: " +
                                        quorvane_common::rabbitmq::mask_password(dead) + ": " + why + "; " +
                                        quorvane_common::rabbitmq::mask_password(dead) + "?heartbeat=5: " + why);
  EXPECT_EQ(log.count_containing("wrong-secret"), 0);
  EXPECT_EQ(log.count_containing("guest:guest"), 0);
}

}  // namespace
