// The RabbitMQ source on a three-node cluster on loopback: a node restarted
// under it (its queue is set up again), and the node it is connected to killed
// or stopped while alerts are published through another node. With quorum
// queues no alert is lost; with classic queues the queue is declared again on
// a surviving node and alerts resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "alerts/encode.hpp"
#include "amqp_fixture.hpp"
#include "consumer.hpp"
#include "sample_alert.hpp"
#include "source_run.hpp"
#include "test_cluster.hpp"

namespace {

using namespace kavrel_test;
using namespace std::chrono_literals;
using kavrel_core::RabbitMQConsumer;
using quorvane_common::rabbitmq::QueueType;

const std::string exchange = "quorvane.alerts.evaluated";

// How node 1, the one the source is connected to, goes away.
enum class Loss { Killed, Stopped };

class ClusterTest : public AmqpTest {
 protected:
  void SetUp() override {
    urls = cluster_urls();
    ASSERT_EQ(urls.size(), 3u);
    instance = unique_name("cluster");
    queue = exchange + ".kavrel-" + instance;
  }

  void TearDown() override {
    // Every test leaves the cluster whole (only node 1 is ever lost), and without its queues.
    start_cluster_node(1);
    delete_cluster_queue(queue);
    delete_cluster_queue(queue + ".dlq");
  }

  std::unique_ptr<SourceRun> start_source(std::vector<std::string> addresses, QueueType type) {
    const std::string first = addresses.front();
    addresses.erase(addresses.begin());
    auto created = run(RabbitMQConsumer::create(first, exchange, instance, 10,
                                                {.other_urls = std::move(addresses), .queue_type = type}));
    EXPECT_TRUE(created) << created.error().message;
    if (!created) return nullptr;
    auto source = std::make_unique<SourceRun>(executor, std::move(*created));
    EXPECT_TRUE(source->next<kavrel_core::Connected>(20s));
    return source;
  }

  static void lose_node_1(Loss loss) {
    if (loss == Loss::Killed) {
      kill_cluster_node(1);
    } else {
      cluster_ctl(1, {"stop_app"});
    }
  }

  // The symbols of the alerts the source has forwarded so far.
  static std::set<std::string> received_symbols(const SourceRun& source) {
    std::set<std::string> symbols;
    for (const auto& event : source.events()) {
      if (const auto* evaluated = std::get_if<kavrel_core::Evaluated>(&event)) symbols.insert(evaluated->alert.symbol);
    }
    return symbols;
  }

  // Publishes `count` alerts through the node at `url` and expects the source to forward them all.
  void expect_every_alert_through(const std::string& url, const SourceRun& source, const std::string& prefix,
                                  int count, double price) {
    auto pool = connect(url);
    ASSERT_TRUE(pool);
    auto publisher = channel(*pool);
    std::set<std::string> published;
    for (int i = 0; i < count; ++i) {
      const std::string symbol = prefix + std::to_string(i);
      ASSERT_TRUE(run(publisher.basic_publish(exchange, "", quorvane_common::alerts::encode_json(sample_alert(symbol, price)))));
      published.insert(symbol);
    }
    EXPECT_TRUE(wait_until([&] { return received_symbols(source) == published; }, 10s));
    EXPECT_EQ(received_symbols(source), published);
  }

  // Publishes one alert every 100 ms through node 2 until stopped; the symbols it published.
  class Publisher {
   public:
    Publisher(ClusterTest& test, std::string prefix) : test_(test), prefix_(std::move(prefix)) {
      pool_ = test.connect(test.urls[1]);
      thread_ = std::thread([this] { publish(); });
    }
    ~Publisher() { stop(); }
    void stop() {
      stopping_ = true;
      if (thread_.joinable()) thread_.join();
    }
    // Each symbol published, with when.
    std::map<std::string, std::chrono::steady_clock::time_point> published() {
      stop();
      return published_;
    }

   private:
    void publish() {
      if (!pool_) return;
      auto channel = test_.channel(*pool_);
      for (int i = 0; !stopping_; ++i) {
        const std::string symbol = prefix_ + std::to_string(i);
        const auto body = quorvane_common::alerts::encode_json(sample_alert(symbol, 1.0 + i));
        const auto now = std::chrono::steady_clock::now();
        if (test_.run(channel.basic_publish(exchange, "", body))) published_.emplace(symbol, now);
        std::this_thread::sleep_for(100ms);
      }
    }

    ClusterTest& test_;
    std::string prefix_;
    std::shared_ptr<quorvane_common::rabbitmq::RabbitMQPool> pool_;
    std::atomic<bool> stopping_{false};
    std::map<std::string, std::chrono::steady_clock::time_point> published_;
    std::thread thread_;
  };

  std::vector<std::string> urls;
  std::string instance;
  std::string queue;
};

TEST_F(ClusterTest, ABrokerRestartedUnderTheSourceGetsItsQueueBackAndEveryLaterAlertArrives) {
  // Node 1 alone, as a single broker.
  auto source = start_source({urls[0]}, QueueType::Classic);
  ASSERT_TRUE(source);
  cluster_ctl(1, {"stop_app"});
  // The broker drops the connection; every attempt while it is away fails.
  ASSERT_TRUE(source->next<kavrel_core::Disconnected>(10s));
  std::this_thread::sleep_for(6s);
  start_cluster_node(1);
  const auto back = std::chrono::steady_clock::now();
  // The first attempt finds the queue gone with the restart; the next sets it up again.
  ASSERT_TRUE(source->next<kavrel_core::Connected>(20s));
  EXPECT_LT(std::chrono::steady_clock::now() - back, 12s);
  ASSERT_TRUE(log.wait_for(Level::Info, "Consuming from queue: " + queue));
  EXPECT_TRUE(log.contains(Level::Error, "Failed to connect consumer: RabbitMQ error: Failed to start consuming: server "
                                         "channel error 404: NOT_FOUND - no queue '" +
                                             queue + "' in vhost '/'"));

  expect_every_alert_through(urls[0], *source, "RESTART", 30, 2.0);
  source->shut_down();
  EXPECT_TRUE(source->result());
}

class ClusterFailoverTest : public ClusterTest, public ::testing::WithParamInterface<Loss> {};

TEST_P(ClusterFailoverTest, WithQuorumQueuesNoAlertPublishedThroughASurvivingNodeIsLost) {
  auto source = start_source(urls, QueueType::Quorum);
  ASSERT_TRUE(source);
  const auto types = cluster_ctl(2, {"list_queues", "name", "type", "durable", "--no-table-headers"});
  EXPECT_NE(types.find(queue + "\tquorum\ttrue"), std::string::npos) << types;
  EXPECT_NE(types.find(queue + ".dlq\tquorum\ttrue"), std::string::npos) << types;

  Publisher publisher(*this, "Q");
  ASSERT_TRUE(wait_until([&] { return received_symbols(*source).size() >= 10; }, 10s));
  const auto mark = source->events().size();
  const auto lost = std::chrono::steady_clock::now();
  lose_node_1(GetParam());
  // Through another node at the first reconnect.
  ASSERT_TRUE(wait_until(
      [&] {
        const auto events = source->events();
        return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(mark), events.end(),
                           [](const auto& event) { return std::holds_alternative<kavrel_core::Connected>(event); });
      },
      15s));
  const auto back = std::chrono::steady_clock::now();
  EXPECT_LT(back - lost, 8s);
  // Publishing goes on past the time an alert published at the loss has to live.
  std::this_thread::sleep_until(std::max(back + 2s, lost + 6s));
  const auto published = publisher.published();
  ASSERT_GE(published.size(), 50u);
  std::set<std::string> expected;
  for (const auto& [symbol, when] : published) expected.insert(symbol);
  // Until all have come, or the stragglers have had their time.
  wait_until([&] { return std::ranges::includes(received_symbols(*source), expected); }, 6s);
  // Every alert arrives (one delivered but not acknowledged before the loss comes
  // again): the source goes to the next node at once, well within the queue's
  // 5 s time to live.
  const auto received = received_symbols(*source);
  for (const auto& [symbol, when] : published) {
    if (received.contains(symbol)) continue;
    ADD_FAILURE() << symbol << " was published " << std::chrono::duration_cast<std::chrono::milliseconds>(when - lost).count()
                  << " ms after the loss and never arrived (back after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(back - lost).count() << " ms)";
  }
  source->shut_down();
  EXPECT_TRUE(source->result());
}

TEST_P(ClusterFailoverTest, WithClassicQueuesTheQueueIsDeclaredAgainOnASurvivingNodeAndAlertsResume) {
  auto source = start_source(urls, QueueType::Classic);
  ASSERT_TRUE(source);
  lose_node_1(GetParam());
  // The transient queue went with its node: the source finds it gone, sets it up
  // again on node 2 and consumes.
  ASSERT_TRUE(source->next<kavrel_core::Disconnected>(10s));
  ASSERT_TRUE(source->next<kavrel_core::Connected>(25s));
  const auto queues = cluster_ctl(2, {"list_queues", "name", "type", "--no-table-headers"});
  EXPECT_NE(queues.find(queue + "\tclassic"), std::string::npos) << queues;

  expect_every_alert_through(urls[2], *source, "AGAIN", 20, 3.0);
  source->shut_down();
  EXPECT_TRUE(source->result());
}

INSTANTIATE_TEST_SUITE_P(NodeLoss, ClusterFailoverTest, ::testing::Values(Loss::Killed, Loss::Stopped),
                         [](const auto& info) { return info.param == Loss::Killed ? "Sigkill" : "CleanStop"; });

TEST_F(ClusterTest, AnExistingQueueOfTheOtherTypeIsLeftAsItIsAndTheErrorNamesTheSetting) {
  struct Case {
    QueueType existing;
    QueueType wanted;
    std::string error;
  };
  const Case cases[] = {
      {QueueType::Quorum, QueueType::Classic,
       "exists as a quorum queue and was left as it is: the queue type setting (rabbitmq.queue_type = \"classic\") "
       "does not match it"},
      {QueueType::Classic, QueueType::Quorum,
       "exists as a classic queue and was left as it is: the queue type setting (rabbitmq.queue_type = \"quorum\") "
       "does not match it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    instance = unique_name("type");
    queue = exchange + ".kavrel-" + instance;
    // The queue an operator made under the source's names.
    auto first = start_source({urls[1]}, c.existing);
    ASSERT_TRUE(first);
    first->shut_down();
    EXPECT_TRUE(first->result());

    auto created = run(RabbitMQConsumer::create(urls[1], exchange, instance, 10, {.queue_type = c.wanted}));
    ASSERT_TRUE(created) << created.error().message;
    SourceRun second(executor, std::move(*created));
    const auto result = second.result(20s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to setup fanout consumer queue");
    ASSERT_FALSE(result.error().causes.empty());
    EXPECT_NE(result.error().causes[0].find("Queue " + queue + " " + c.error), std::string::npos)
        << result.error().causes[0];
    const auto queues = cluster_ctl(2, {"list_queues", "name", "type", "--no-table-headers"});
    EXPECT_NE(queues.find(queue + "\t" + (c.existing == QueueType::Quorum ? "quorum" : "classic")), std::string::npos)
        << queues;
    delete_cluster_queue(queue);
    delete_cluster_queue(queue + ".dlq");
  }
}

}  // namespace
