/*
 * Runs a WebSocket source and a draining coroutine on one io_context, served by a background
 * thread. Events pass from the source through the channel to a blocking queue read by the test's
 * thread. Both coroutines are queued before the thread starts, so io_.run() finds work and does
 * not return at once.
 */
#include "consumer_run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "ws_consumer.hpp"

namespace kavrel_test {
namespace {

namespace asio = boost::asio;
using namespace kavrel_core;

asio::awaitable<void> drain(std::shared_ptr<AlertChannel> channel, BlockingQueue<ConsumerEvent>& events) {
  for (;;) {
    auto item = co_await channel->async_receive(asio::use_awaitable);
    if (!item) co_return;
    events.push(std::move(*item));
  }
}

}  // namespace

ConsumerRun::ConsumerRun(std::string url, bool shutdown_before_start)
    : shutdown_(std::make_shared<ShutdownSignal>(io_.get_executor())) {
  // Set before the source is spawned, so its run meets a signal that is already raised.
  if (shutdown_before_start) shutdown_->set();
  auto channel = make_alert_channel(io_.get_executor());
  finished_ = asio::co_spawn(asio::make_strand(io_), WsConsumer(std::move(url)).run(EventSender(channel), shutdown_),
                             asio::use_future);
  asio::co_spawn(io_, drain(channel, events_), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

ConsumerRun::~ConsumerRun() {
  shutdown_->set();
  if (!finished(std::chrono::seconds(10))) ADD_FAILURE() << "the source did not stop";
  // The drain coroutine may still be waiting on the channel, which would keep io_.run() from
  // returning; stop() ends it so that the join can finish.
  io_.stop();
  thread_.join();
}

void ConsumerRun::shutdown() { shutdown_->set(); }

bool ConsumerRun::finished(std::chrono::milliseconds limit) {
  return finished_.wait_for(limit) == std::future_status::ready;
}

std::optional<ConsumerEvent> ConsumerRun::next_event(std::chrono::milliseconds limit) { return events_.pop(limit); }

void ConsumerRun::expect_no_event(std::chrono::milliseconds limit) {
  auto event = next_event(limit);
  // The message is built only when the check fails, that is when event holds a value to
  // dereference.
  EXPECT_FALSE(event) << "unexpected event of kind " << event->index();
}

}  // namespace kavrel_test
