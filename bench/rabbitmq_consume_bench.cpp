// Consumption rate from RabbitMQ. One publisher sends evaluated alerts to a
// fanout exchange flat out, faster than any one consumer takes them; each peer
// consumes from an identical queue (5 s message TTL, prefetch 10, an ack per
// message) and is measured by what it acknowledges over a sustained window, so
// messages that expire are not counted. Peers: a bare rabbitmq-c loop that does
// nothing with the body (the floor), kavrel's RabbitMQ source (decode, send to
// the main loop's channel, which is drained, then ack), and a Python pika script
// with json.loads. Rounds alternate so that load on the machine hits all alike.
//
//   KAVREL_BENCH_AMQP_URL=$(scripts/broker url) build/bench/rabbitmq_consume_bench [rounds]
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "alert_channel.hpp"
#include "consumer.hpp"
#include "rabbitmq/broker_session.hpp"
#include "rabbitmq/pool.hpp"
#include "rabbitmq/queue_names.hpp"
#include "shutdown_signal.hpp"

namespace {

namespace asio = boost::asio;
namespace rabbitmq = quorvane_common::rabbitmq;
using namespace std::chrono_literals;

// An exchange no test uses, so the benchmark and the tests do not meet.
const std::string exchange = "quorvane.scanner";
// The same two durations are handed to the Python script on its command line, so the peers are
// timed alike.
constexpr auto warm_up = 2s;
constexpr auto window = 5s;

// A typical evaluated alert as published (1.4 KB), every optional member present.
const std::string alert_body = R"json({"symbol":"NVAX","timestamp":"2024-03-01T09:31:12.482913-05:00","alert_type":"hod_break","price":12.87,"volume":4823115,"volume_ratio":6.42,"session":"regular","details":{"type":"hod_break","previous_hod":12.64,"percent_above_hod":1.82,"break_count":3,"bar_timestamp":"2024-03-01T14:31:00Z","first_break_ts":"2024-03-01T14:29:41.250Z","acceleration_ratio":2.35},"data_source":"polygon_sip","quality_tier":"A","company_name":"Novavax, Inc.","industry":"Biological Products (No Diagnostic Substances)","sector":"Healthcare","avg_volume":2811402,"gap_percent":8.74,"previous_close":11.42,"session_open":12.05,"short_percent":18.6,"market_cap":1843000000.0,"country":"US","float_shares":140211000,"true_hod":12.91,"watchlist_source":"premarket_gappers","reverse_split_date":"2019-05-10T00:00:00Z","is_etf":false,"shortable_indicator":1.5,"shortable_shares":2400000,"dollar_volume":62073490.05,"has_breaking_news":true,"breaking_news_keywords":["fda","approval","vaccine","emergency use"],"news_sentiment":0.82,"latest_news_ts":"2024-03-01T14:12:05Z","news_headline":"Novavax receives FDA emergency use authorization for updated COVID-19 vaccine formula","is_contract_news":false,"subscription_type":"premium","recommendation":"TAKE","confidence_score":0.87,"total_points":14,"historical_win_rate":0.64,"sample_size":212,"reasoning":["Third HOD break in 90 seconds with accelerating volume","Relative volume 6.4x on breaking FDA news","Float under 150M with 18.6% short interest","Gap held above session open"],"evaluation_latency_us":412})json";

// Also called from the publisher and consumer threads, where it ends the whole process. std::exit
// doesn't unwind the stack, so destructors of locals don't run and a later delete_queue is not
// reached.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "rabbitmq_consume_bench: %s\n", what.c_str());
  std::exit(1);
}

// Bridges blocking code to coroutines: the task runs on the pool while the caller waits on the
// future. Call it from outside the pool; on the pool's single thread it would block the thread the
// task needs. The captured promise and task are locals, kept alive by that wait.
template <class T>
T run(asio::thread_pool& threads, asio::awaitable<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(
      asio::make_strand(threads), [&]() -> asio::awaitable<void> { done.set_value(co_await std::move(task)); },
      asio::detached);
  return result.get();
}

// Publishes the alert flat out until stopped.
class Publisher {
 public:
  // The thread opens its own session from the URL and publishes at once, so the exchange must
  // already exist. An error on this thread ends the program through fail().
  explicit Publisher(const std::string& url)
      : thread_([this, url] {
          std::atomic<bool> open{false};
          auto settings = rabbitmq::parse_amqp_url(url);
          if (!settings) fail(settings.error());
          rabbitmq::BrokerSession session(std::move(*settings), open);
          if (auto connected = session.connect(); !connected) fail(connected.error());
          auto channel = session.open_channel();
          if (!channel) fail(channel.error());
          for (std::uint64_t n = 0; !stop_.load(); ++n) {
            // The routing key is empty because a fanout exchange ignores it and copies the message
            // to every bound queue.
            if (!session.basic_publish(**channel, exchange, "", alert_body)) fail("publishing failed");
            if (n % 64 == 0) session.pump();
          }
          (void)session.close();
        }) {}
  // Once the destructor returns, publishing has ended. The callers rely on this by closing the
  // publisher's scope before they delete their queue.
  ~Publisher() {
    stop_.store(true);
    thread_.join();
  }

 private:
  // Declared before thread_, and so initialised before the thread starts reading it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Counts what the peer has acknowledged in the window after the warm-up.
double measure(const std::atomic<std::uint64_t>& acked) {
  std::this_thread::sleep_for(warm_up);
  const auto before = acked.load();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const auto count = acked.load() - before;
  return static_cast<double>(count) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A queue like the source's, bound to the exchange, for the peers that are not kavrel.
std::string declare_peer_queue(asio::thread_pool& threads, rabbitmq::RabbitMQPool& pool, const std::string& name) {
  // The callers put the process id in the name, so two runs at the same time don't share a queue.
  // The queue must be declared before it can be bound.
  const std::string queue = rabbitmq::queue_name(exchange, name);
  if (auto ok = run(threads, pool.declare_queue_with_dlq(queue, rabbitmq::dlq_name(queue), 60000, 5000)); !ok)
    fail(ok.error().display());
  if (auto ok = run(threads, pool.bind_queue(queue, exchange)); !ok) fail(ok.error().display());
  return queue;
}

// Removes the queue and its companion, whose name comes from the same dlq_name() used to declare
// it. Failed deletions are ignored, but failing to get a channel ends the program.
void delete_queue(asio::thread_pool& threads, rabbitmq::RabbitMQPool& pool, const std::string& queue) {
  auto channel = run(threads, pool.create_channel());
  if (!channel) fail(channel.error().display());
  (void)run(threads, channel->queue_delete(queue));
  (void)run(threads, channel->queue_delete(rabbitmq::dlq_name(queue)));
}

// The consumer thread starts first, then the publisher, and the warm-up absorbs the time both take
// to connect. A rabbitmq-c connection must not be shared between threads, so it is created, used
// and destroyed inside the one lambda.
double bare_loop(const std::string& url, asio::thread_pool& threads, rabbitmq::RabbitMQPool& pool) {
  const std::string queue = declare_peer_queue(threads, pool, fmt::format("bare-{}", getpid()));
  std::atomic<std::uint64_t> acked{0};
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    auto settings = rabbitmq::parse_amqp_url(url);
    amqp_connection_state_t state = amqp_new_connection();
    amqp_socket_t* socket = amqp_tcp_socket_new(state);
    if (amqp_socket_open(socket, settings->host.c_str(), settings->port) != AMQP_STATUS_OK) fail("bare: connect");
    if (amqp_login(state, settings->vhost.c_str(), 0, 131072, 60, AMQP_SASL_METHOD_PLAIN, settings->user.c_str(),
                   settings->password.c_str())
            .reply_type != AMQP_RESPONSE_NORMAL)
      fail("bare: login");
    amqp_channel_open(state, 1);
    // The prefetch count of 10 lets the broker have at most ten unacknowledged messages
    // outstanding here, which makes acknowledgement part of the cost being measured.
    amqp_basic_qos(state, 1, 0, 10, 0);
    // The second of the three zeros is no_ack, so the broker expects an explicit ack for each
    // delivery.
    amqp_basic_consume(state, 1, amqp_cstring_bytes(queue.c_str()), amqp_empty_bytes, 0, 0, 0, amqp_empty_table);
    if (amqp_get_rpc_reply(state).reply_type != AMQP_RESPONSE_NORMAL) fail("bare: consume");
    while (!stop.load()) {
      amqp_envelope_t envelope;
      // Lets the library reuse memory from messages already handled. Without it the connection's
      // buffers would grow for as long as the loop runs.
      amqp_maybe_release_buffers(state);
      // A wait of 0.1 s at most lets the loop look at stop again when no message arrives, so the
      // join below can finish.
      timeval timeout{0, 100000};
      const auto reply = amqp_consume_message(state, &envelope, &timeout, 0);
      if (reply.reply_type == AMQP_RESPONSE_NORMAL) {
        amqp_basic_ack(state, 1, envelope.delivery_tag, 0);
        amqp_destroy_envelope(&envelope);
        acked.fetch_add(1, std::memory_order_relaxed);
      } else if (reply.library_error != AMQP_STATUS_TIMEOUT) {
        fail("bare: consume failed");
      }
    }
    amqp_destroy_connection(state);
  });
  double rate;
  {
    Publisher publisher(url);
    rate = measure(acked);
  }
  // The publisher is already joined here. The consumer is stopped next and the queue deleted last,
  // so the queue doesn't vanish under a consumer still reading it.
  stop.store(true);
  consumer.join();
  delete_queue(threads, pool, queue);
  return rate;
}

// Two coroutines share the channel: one runs the source, the other takes its events and counts the
// Evaluated ones. Promises carry three moments back to this blocking function: connected, finished
// and drained.
double kavrel_source(const std::string& url, asio::thread_pool& threads, rabbitmq::RabbitMQPool& pool) {
  const std::string instance = fmt::format("bench-{}", getpid());
  auto created = run(threads, kavrel_core::RabbitMQConsumer::create(url, exchange, instance, 10));
  if (!created) fail(created.error().message);
  auto strand = asio::make_strand(threads);
  auto channel = kavrel_core::make_alert_channel(strand);
  auto shutdown = std::make_shared<kavrel_core::ShutdownSignal>(strand);
  std::atomic<std::uint64_t> evaluated{0};
  std::promise<void> connected;
  std::promise<void> drained;
  // The main loop's side, drained: an Evaluated is sent just before its ack.
  asio::co_spawn(
      strand,
      [&, channel]() -> asio::awaitable<void> {
        bool first = true;
        for (;;) {
          // as_tuple returns an error as a value instead of throwing, so a closed channel leaves
          // the loop normally and drained is still set.
          auto [error, item] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
          if (error || !item) break;
          // A promise can be set just once and a second set_value would throw, so later Connected
          // events, such as after a reconnect, are passed over.
          if (std::holds_alternative<kavrel_core::Connected>(*item) && first) {
            first = false;
            connected.set_value();
          }
          if (std::holds_alternative<kavrel_core::Evaluated>(*item)) evaluated.fetch_add(1, std::memory_order_relaxed);
        }
        drained.set_value();
      },
      asio::detached);
  std::promise<void> finished;
  asio::co_spawn(
      asio::make_strand(threads),
      [&, channel, consumer = std::move(*created)]() mutable -> asio::awaitable<void> {
        (void)co_await std::move(consumer).run(kavrel_core::EventSender(channel), shutdown);
        finished.set_value();
      },
      asio::detached);
  // Publishing begins after the source reports its connection, so connecting takes no time from
  // the warm-up.
  connected.get_future().get();
  double rate;
  {
    Publisher publisher(url);
    rate = measure(evaluated);
  }
  shutdown->set();
  // Both coroutines hold references to locals of this function, so it must not return before both
  // have signalled their end.
  finished.get_future().get();
  drained.get_future().get();
  // This has to match the queue the source declared for itself: instance bench-4242 is looked up
  // under the name kavrel-bench-4242.
  delete_queue(threads, pool, rabbitmq::queue_name(exchange, "kavrel-" + instance));
  return rate;
}

// Debian's own interpreter, where python3-pika installs.
constexpr const char* python = "/usr/bin/python3";

double pika_script(const std::string& url, asio::thread_pool& threads, rabbitmq::RabbitMQPool& pool) {
  const std::string queue = declare_peer_queue(threads, pool, fmt::format("pika-{}", getpid()));
  // The script sits next to this file.
  const std::string here = __FILE__;
  // The script's directory is cut from __FILE__: /src/bench/x.cpp gives /src/bench. If the
  // compiler was given a relative path, the program must be started where that path resolves. The
  // single quotes keep the shell from interpreting characters such as & in the URL.
  const std::string command =
      fmt::format("{} '{}/rabbitmq_pika_consumer.py' '{}' '{}' {} {}", python, here.substr(0, here.rfind('/')), url, queue,
                  std::chrono::duration<double>(warm_up).count(), std::chrono::duration<double>(window).count());
  double rate = 0;
  {
    Publisher publisher(url);
    std::FILE* script = popen(command.c_str(), "r");
    // The script does its own warm-up and timing and prints one number, which this read waits for.
    // A rate of -1 marks a script that didn't start or printed no number.
    if (!script || std::fscanf(script, "%lf", &rate) != 1) rate = -1;
    // pclose waits for the script to exit, so its consumer is gone before the queue is deleted.
    if (script) pclose(script);
  }
  delete_queue(threads, pool, queue);
  return rate;
}

// Takes a copy, so the caller's order is kept. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 gives 3. The vector must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* url_env = std::getenv("KAVREL_BENCH_AMQP_URL");
  if (!url_env) url_env = std::getenv("KAVREL_TEST_AMQP_URL");
  if (!url_env) fail("set KAVREL_BENCH_AMQP_URL to the broker's URL (scripts/broker url)");
  const std::string url = url_env;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  // Tries the import with the same interpreter that runs the script; a non-zero exit status leaves
  // this peer out of the rounds.
  const bool with_pika = std::system(fmt::format("{} -c 'import pika' 2>/dev/null", python).c_str()) == 0;

  // One thread runs the tasks, as in kavrel itself.
  asio::thread_pool threads(1);
  auto pool = run(threads, rabbitmq::RabbitMQPool::create({url, 1}));
  if (!pool) fail(pool.error().display());
  // The exchange is declared once, before the rounds, because binding a queue and publishing both
  // need it to exist.
  if (auto ok = run(threads, (*pool)->declare_fanout_exchange(exchange)); !ok) fail(ok.error().display());

  std::vector<double> bare, kavrel, pika;
  for (int round = 0; round < rounds; ++round) {
    bare.push_back(bare_loop(url, threads, **pool));
    kavrel.push_back(kavrel_source(url, threads, **pool));
    if (with_pika) pika.push_back(pika_script(url, threads, **pool));
    std::fprintf(stderr, "round %d: bare %.0f/s, kavrel %.0f/s, pika %.0f/s\n", round + 1, bare.back(),
                 kavrel.back(), with_pika ? pika.back() : 0.0);
  }
  // The bare loop's median is the divisor for the last column: 30000/s against a floor of 40000/s
  // prints 0.75.
  const double floor = median(bare);
  fmt::print("{:<44}{:>12}{:>10}\n", "consumer (prefetch 10, ack per message)", "acked/s", "vs bare");
  fmt::print("{:<44}{:>12.0f}{:>10.2f}\n", "bare rabbitmq-c loop (floor)", floor, 1.0);
  fmt::print("{:<44}{:>12.0f}{:>10.2f}\n", "kavrel RabbitMQ source (decode, send, ack)", median(kavrel),
             median(kavrel) / floor);
  if (with_pika) {
    fmt::print("{:<44}{:>12.0f}{:>10.2f}\n", "Python pika with json.loads", median(pika), median(pika) / floor);
  } else {
    fmt::print("Python pika: not installed (apt-get install python3-pika)\n");
  }
  return 0;
}
