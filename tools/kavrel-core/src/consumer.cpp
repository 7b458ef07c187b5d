#include "consumer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "alerts/decode.hpp"
#include "log/log.hpp"
#include "periodic_schedule.hpp"
#include "rabbitmq/async_rw_lock.hpp"
#include "reconnect_loop.hpp"

namespace kavrel_core {
namespace {

namespace asio = boost::asio;
namespace logging = quorvane_common::log;
namespace rabbitmq = quorvane_common::rabbitmq;
using asio::awaitable;
using quorvane_common::ErrorChain;
using quorvane_common::Ok;
using quorvane_common::Result;
using quorvane_common::unexpected;
using namespace std::chrono_literals;

constexpr std::string_view log_target = "kavrel_core::consumer";
constexpr std::uint64_t message_ttl_ms = 5000;
constexpr std::uint64_t dlq_ttl_ms = 60000;
constexpr std::uint32_t queue_attempts = 10;

// The source's queue on the broker. The set-up chooses and declares it; once the
// broker says it is gone (an operator deleted it, a broker restart or a lost
// cluster node took it with it) it is set up again: the same candidates,
// arguments and binding, the same log lines. The delivery loop and the binding
// check share it; one set-up runs at a time.
class ConsumerQueue {
 public:
  ConsumerQueue(std::shared_ptr<rabbitmq::RabbitMQPool> pool, std::string exchange, std::string base,
                rabbitmq::QueueType type)
      : pool_(std::move(pool)), exchange_(std::move(exchange)), base_(std::move(base)), type_(type) {}

  const std::string& name() const { return name_; }
  // Counts the set-ups: which queue a failure was seen on.
  std::uint64_t generation() const { return generation_; }
  bool needs_set_up() const { return lost_; }
  // The broker said the queue of that generation is gone; a newer one stays.
  void lost(std::uint64_t generation) {
    if (generation == generation_) lost_ = true;
  }

  // Sets the queue up unless it is in place (another task may have just done it).
  awaitable<rabbitmq::PoolResult<Ok>> set_up() {
    auto one_at_a_time = co_await lock_.lock();
    if (!lost_) co_return Ok{};
    auto chosen =
        co_await pool_->setup_fanout_consumer_queue(exchange_, base_, message_ttl_ms, dlq_ttl_ms, queue_attempts, type_);
    if (!chosen) co_return unexpected(std::move(chosen).error());
    name_ = std::move(*chosen);
    ++generation_;
    lost_ = false;
    logging::info(log_target, "Consuming from queue: {}", name_);
    co_return Ok{};
  }

 private:
  std::shared_ptr<rabbitmq::RabbitMQPool> pool_;
  std::string exchange_;
  std::string base_;
  rabbitmq::QueueType type_;
  std::string name_;
  std::uint64_t generation_ = 0;
  bool lost_ = true;  // nothing set up yet
  rabbitmq::AsyncRwLock lock_;
};

// Re-checks the queue's binding (and repairs a deleted exchange) until the
// shutdown signal; the first check runs at once. A queue found gone is set up again.
awaitable<void> maintain_binding(std::shared_ptr<rabbitmq::RabbitMQPool> pool, ConsumerQueue& queue,
                                 std::string exchange, std::chrono::seconds period, ShutdownHandle shutdown) {
  const auto first = std::chrono::steady_clock::now();
  for (;;) {
    const auto generation = queue.generation();
    const std::string name = queue.name();
    auto verified = co_await unless_shutdown(pool->verify_binding(name, exchange), *shutdown);
    if (!verified) co_return;
    if (!*verified && verified->error().is_missing_queue_or_exchange()) {
      queue.lost(generation);
      auto set_up = co_await unless_shutdown(queue.set_up(), *shutdown);
      if (!set_up) co_return;
      verified = std::move(set_up);
    }
    if (!*verified) {
      logging::warn(log_target, "Failed to verify binding {} -> {}: {}", name, exchange, verified->error().display());
    }
    const auto next = next_tick(first, std::chrono::steady_clock::now(), period);
    const bool slept = co_await sleep_unless_shutdown(next, *shutdown);
    if (!slept) co_return;
  }
}

// Runs on the broker thread for each delivery, in order: the alert goes to the
// main loop, and the broker thread then acknowledges it. Once the shutdown signal
// is set a delivery is left alone and goes back to the queue with the channel.
rabbitmq::Settlement handle_delivery(std::string_view body, const EventSender& events,
                                     const ShutdownSignal& shutdown) {
  if (shutdown.is_set()) return rabbitmq::Settlement::Leave;
  auto alert = quorvane_common::alerts::decode_evaluated_alert(body);
  if (!alert) {
    logging::error(log_target, "Failed to parse evaluated alert: {}", alert.error());
    // The broker dead-letters it into the queue's DLQ.
    return rabbitmq::Settlement::Reject;
  }
  events.send(Evaluated{std::move(*alert)});
  return rabbitmq::Settlement::Ack;
}

// Waits for the stream's end, or the shutdown signal, which is looked at first.
// A live consumption lost with other brokers to go to is retried on the next one
// at once: alerts waiting in the queue meanwhile live only 5 s.
awaitable<AttemptEnd> deliver(rabbitmq::AmqpConsumer& stream, ShutdownSignal& shutdown, bool other_brokers) {
  auto ended = co_await unless_shutdown(stream.ended(), shutdown);
  if (!ended) {
    logging::info(log_target, "Shutdown signal received");
    co_return ShutDown{};
  }
  if (const auto* failure = std::get_if<rabbitmq::StreamError>(&*ended)) {
    co_return SourceFailure{.what = "Consumer error", .detail = failure->text, .retry_at_once = other_brokers};
  }
  co_return SourceFailure{
      .what = "Consumer stream ended", .level = logging::Level::Warn, .retry_at_once = other_brokers};
}

// One consumption from starting it on the broker to the stream's end; a queue
// found gone on the attempt before is set up again first.
awaitable<AttemptEnd> consume_once(rabbitmq::RabbitMQPool& pool, ConsumerQueue& queue, const std::string& base,
                                   std::uint16_t prefetch, bool other_brokers, const EventSender& events,
                                   ShutdownSignal& shutdown) {
  if (queue.needs_set_up()) {
    auto set_up = co_await unless_shutdown(queue.set_up(), shutdown);
    if (!set_up) {
      logging::info(log_target, "Shutdown requested, stopping consumer");
      co_return ShutDown{};
    }
    if (!*set_up) {
      co_return SourceFailure{.what = "Failed to setup fanout consumer queue", .detail = set_up->error().display()};
    }
  }
  const auto generation = queue.generation();
  // The stream, declared after what the handler refers to, stops the handler before they go.
  rabbitmq::DeliveryHandler handler{
      .decide = [&events, &shutdown](std::string_view body) { return handle_delivery(body, events, shutdown); },
      .ack_failed =
          [&shutdown](const std::string& error) {
            // A quit that interrupts the connection fails the ack as well; that is no error to report.
            if (!shutdown.is_set()) logging::error(log_target, "Failed to ack message: {}", error);
          },
  };
  auto started =
      co_await unless_shutdown(pool.start_consuming(queue.name(), base, prefetch, std::move(handler)), shutdown);
  if (!started) {
    logging::info(log_target, "Shutdown requested, stopping consumer");
    co_return ShutDown{};
  }
  auto& stream = *started;
  if (!stream) {
    if (stream.error().is_missing_queue_or_exchange()) queue.lost(generation);
    const auto cause = stream.error().is_missing_queue() ? SourceFailure::Cause::NoQueue : SourceFailure::Cause::Other;
    co_return SourceFailure{.what = "Failed to connect consumer", .detail = stream.error().display(), .cause = cause};
  }
  events.send(Connected{});
  logging::info(log_target, "Connected to RabbitMQ, consuming from {}", queue.name());
  co_return co_await deliver(*stream, shutdown, other_brokers);
}

}  // namespace

RabbitMQConsumer::RabbitMQConsumer(std::string exchange, std::string instance_name,
                                   std::shared_ptr<rabbitmq::RabbitMQPool> pool, std::uint16_t prefetch,
                                   RabbitMQSourceOptions options)
    : exchange_(std::move(exchange)),
      instance_name_(std::move(instance_name)),
      pool_(std::move(pool)),
      prefetch_(prefetch),
      queue_type_(options.queue_type),
      binding_check_every_(options.binding_check_every),
      other_brokers_(!options.other_urls.empty()) {}

awaitable<Result<RabbitMQConsumer, ErrorChain>> RabbitMQConsumer::create(std::string url, std::string exchange,
                                                                        std::string instance_name,
                                                                        std::uint16_t prefetch,
                                                                        RabbitMQSourceOptions options) {
  // Named first: GCC 12 destroys a capturing lambda or an aggregate built inside a co_await expression twice.
  rabbitmq::PoolConfig config{std::move(url), 1, options.other_urls};
  auto pool = co_await rabbitmq::RabbitMQPool::create(std::move(config));
  if (!pool) co_return unexpected(pool.error().context("Failed to create RabbitMQ pool"));
  co_return RabbitMQConsumer(std::move(exchange), std::move(instance_name), std::move(*pool), prefetch,
                            std::move(options));
}

std::string RabbitMQConsumer::queue_name() const { return fmt::format("kavrel-{}", instance_name_); }

// Not a coroutine itself: the consumer moves into the coroutine's own frame now,
// so the object may be gone before the coroutine first runs.
awaitable<Result<Ok, ErrorChain>> RabbitMQConsumer::run(EventSender events, ShutdownHandle shutdown) && {
  return consume(std::move(*this), std::move(events), std::move(shutdown));
}

awaitable<Result<Ok, ErrorChain>> RabbitMQConsumer::consume(RabbitMQConsumer self, EventSender events,
                                                            ShutdownHandle shutdown) {
  const std::string base = self.queue_name();
  ConsumerQueue queue(self.pool_, self.exchange_, base, self.queue_type_);
  // The user's quit wins over a broker that stops answering during the set-up.
  auto set_up = co_await unless_shutdown(queue.set_up(), *shutdown);
  if (!set_up) {
    logging::info(log_target, "Shutdown requested, stopping consumer");
    co_return Ok{};
  }
  // Only the first set-up ends the source; a later one is retried as any attempt.
  if (!*set_up) co_return unexpected(set_up->error().context("Failed to setup fanout consumer queue"));

  logging::info(log_target, "Started periodic binding maintenance task (every 5 minutes)");

  const Attempt attempt = [&] {
    return consume_once(*self.pool_, queue, base, self.prefetch_, self.other_brokers_, events, *shutdown);
  };
  const ReconnectTexts texts{log_target, "Shutdown requested, stopping consumer", "Reconnecting to RabbitMQ...", "{}",
                             true};
  // The binding check runs beside the deliveries and the consumer ends when both
  // have; each ends at the shutdown signal. A failure of one stops the other.
  const auto executor = co_await asio::this_coro::executor;
  auto [order, loop_failure, binding_failure] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, reconnect_loop(attempt, events, *shutdown, texts), asio::deferred),
          asio::co_spawn(executor, maintain_binding(self.pool_, queue, self.exchange_, self.binding_check_every_, shutdown), asio::deferred))
          .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  if (loop_failure) std::rethrow_exception(loop_failure);
  if (binding_failure) std::rethrow_exception(binding_failure);
  co_return Ok{};
}

}  // namespace kavrel_core
