/*
 * Publishes the evaluated alerts of a message source to a RabbitMQ exchange, each at its own
 * deadline. publish_to_rabbitmq connects, opens a channel and declares the exchange before it
 * pulls the first message; a step that fails is logged and gives status 1. Between sends,
 * wait_until both sleeps and reads from the broker, and the caller's stop flag can end the loop
 * early. The checks after the loop tell a broker failure from a normal end.
 */
#include "amqp_publisher.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "rabbitmq/broker_session.hpp"
#include "rabbitmq/connection_settings.hpp"
#include "rabbitmq/url_mask.hpp"

namespace kavrel_feed {
namespace {

namespace rabbitmq = quorvane_common::rabbitmq;
using Clock = std::chrono::steady_clock;

// Sleeps until the deadline in short steps, reading what the broker sends (a
// closed channel, heartbeats) meanwhile. False when the session failed or stop was asked.
bool wait_until(Clock::time_point deadline, rabbitmq::BrokerSession& session, const std::atomic<bool>& stop) {
  // The session is read before the deadline is checked, so an overdue alert still gets one read.
  for (;;) {
    session.pump();
    if (!session.is_open() || stop.load()) return false;
    const auto now = Clock::now();
    if (now >= deadline) return true;
    // The 200 ms cap bounds how late a stop is noticed: a 2 s wait takes about ten sleeps, a 100
    // ms wait one.
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(200)));
  }
}

}  // namespace

int publish_to_rabbitmq(const AmqpPublisherOptions& options, const SourceFactory& sources, FeedLog& log,
                        const std::atomic<bool>& stop) {
  auto settings = rabbitmq::parse_amqp_url(options.url);
  if (!settings) {
    log.write("cannot use the RabbitMQ URL: {}", settings.error());
    return 1;
  }
  std::atomic<bool> open{false};
  // The session is used on this thread alone; nobody consumes through it.
  rabbitmq::BrokerSession session(std::move(*settings), open);
  if (auto connected = session.connect(); !connected) {
    log.write("cannot connect to {}: {}", rabbitmq::mask_password(options.url), connected.error());
    return 1;
  }
  auto channel = session.open_channel();
  if (!channel) {
    log.write("cannot open a channel: {}", channel.error());
    return 1;
  }
  if (auto declared = session.exchange_declare(**channel, options.exchange, "fanout", /*durable=*/true); !declared) {
    log.write("cannot declare exchange {}: {}", options.exchange, declared.error());
    return 1;
  }
  // Printed once the exchange is declared and flushed at once, so a script reading a pipe can wait
  // for this line before it binds a queue.
  fmt::print("publishing to {}\n", options.exchange);
  std::fflush(stdout);
  log.write("publishing to exchange {} on {}", options.exchange, rabbitmq::mask_password(options.url));

  auto source = sources();
  const auto interval = options.rate > 0 ? std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(1.0 / options.rate))
                                         : Clock::duration::zero();
  auto next_send = Clock::now();
  std::uint64_t published = 0;
  auto publish = [&](const std::string& body) {
    auto sent = session.basic_publish(**channel, options.exchange, "", body);
    if (!sent) log.write("publishing failed: {}", sent.error());
    return sent.has_value();
  };

  while ((!options.count || published < *options.count) && !stop.load()) {
    auto message = source->next();
    if (!message) break;
    // A skipped message adds neither its spacing to the schedule nor one to the count.
    if (!message->evaluated_alert) continue;
    // Counts from the previous deadline, not from now, so time spent sending does not lower the
    // rate. At rate 10, spacings of 1 and 0.5 give deadlines 100 ms and 150 ms after the start.
    next_send += std::chrono::duration_cast<Clock::duration>(interval * message->spacing);
    if (interval > Clock::duration::zero() && !wait_until(next_send, session, stop)) break;
    if (interval == Clock::duration::zero()) {
      // Flat out: still notice a channel the broker closed.
      session.pump();
      if (!session.is_open() || stop.load()) break;
    }
    stamp_now(*message);
    if (!publish(*message->evaluated_alert)) return 1;
    ++published;
    if (log.verbose()) log.write("published {}", message->summary);
    // Only alerts raise published, so with N = 3 the extra body follows alerts 3, 6 and 9.
    if (options.malformed_every && *options.malformed_every > 0 && published % *options.malformed_every == 0) {
      if (!publish(std::string(malformed_body))) return 1;
      if (log.verbose()) log.write("published an undecodable body");
    }
  }
  // The loop ends the same way for a stop, a finished source and a lost session, so the cause is
  // sorted out here.
  if (!session.is_open()) {
    log.write("the broker ended the connection: {}", session.failure());
    return 1;
  }
  if (!(**channel).open.load()) {
    log.write("the broker closed the channel: {}", (**channel).close_reason);
    return 1;
  }
  if (auto closed = session.close(); !closed) {
    log.write("closing the connection failed: {}", closed.error());
    return 1;
  }
  log.write("published {} alerts", published);
  return 0;
}

}  // namespace kavrel_feed
