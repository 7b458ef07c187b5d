/*
 * Runs a source as a coroutine on a strand while a second coroutine drains its channel into a
 * shared list. Test threads wait on that list's condition variable, either taking events in order
 * through the taken index or looking at the whole list. The source's result travels separately,
 * through a future. The constructor sets up the channel, the signal and the drain before start()
 * launches the source.
 */
#include "source_run.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "test_broker.hpp"

namespace kavrel_test {

namespace asio = boost::asio;
using kavrel_core::ConsumerEvent;

// The mutex guards events, taken and ended. The drain coroutine shares ownership, so the data
// lasts as long as either side uses it.
struct SourceRun::Collected {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ConsumerEvent> events;
  std::size_t taken = 0;
  bool ended = false;

  template <class Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    // Notified after the lock is released, so a woken thread does not run straight into a held
    // mutex.
    changed.notify_all();
  }
};

SourceRun::SourceRun(Internal, std::optional<asio::any_io_executor> executor, bool shutdown_first)
    : collected_(std::make_shared<Collected>()) {
  if (!executor) executor = own_threads_.emplace(1).get_executor();
  executor_ = *executor;
  channel_ = kavrel_core::make_alert_channel(executor_);
  shutdown_ = std::make_shared<kavrel_core::ShutdownSignal>(executor_);
  if (shutdown_first) shutdown_->set();
  // The pointers are passed as parameters, which the coroutine frame stores; captures would die
  // with the temporary lambda.
  asio::co_spawn(
      executor_,
      [](std::shared_ptr<kavrel_core::AlertChannel> channel, std::shared_ptr<Collected> collected) -> asio::awaitable<void> {
        for (;;) {
          auto [error, item] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
          if (error || !item) break;
          collected->update([&] { collected->events.push_back(std::move(*item)); });
        }
        collected->update([&] { collected->ended = true; });
      }(channel_, collected_),
      asio::detached);
}

void SourceRun::start(asio::awaitable<Outcome> run) { finished_ = start_coroutine(asio::make_strand(executor_), std::move(run)); }

SourceRun::~SourceRun() {
  // The signal must come before the wait, or a source that runs until shutdown would use up the 30
  // seconds.
  shutdown_->set();
  if (!finished(std::chrono::seconds(30))) ADD_FAILURE() << "the source did not stop";
  if (own_threads_) {
    own_threads_->stop();
    own_threads_->join();
  }
}

bool SourceRun::finished(std::chrono::milliseconds limit) {
  // Once its result has been taken, the future is empty.
  return !finished_.valid() || finished_.wait_for(limit) == std::future_status::ready;
}

SourceRun::Outcome SourceRun::result(std::chrono::milliseconds limit) {
  // A timeout leaves the future in place, so a later call can still get the result; after a
  // successful call, another one gives the error.
  if (!finished_.valid() || !finished(limit))
    return quorvane_common::unexpected(quorvane_common::ErrorChain("run did not return in time"));
  return finished_.get();
}

std::optional<ConsumerEvent> SourceRun::next_event(std::chrono::milliseconds limit) {
  std::unique_lock lock(collected_->mutex);
  // The end of the channel also wakes the wait, so no time is lost on events that cannot come. The
  // second check then tells an end from an event.
  if (!collected_->changed.wait_for(lock, limit, [&] {
        return collected_->taken < collected_->events.size() || collected_->ended;
      }) ||
      collected_->taken == collected_->events.size()) {
    return std::nullopt;
  }
  // Copied rather than moved, because events() also shows events already taken.
  return collected_->events[collected_->taken++];
}

void SourceRun::expect_no_event(std::chrono::milliseconds limit) {
  auto event = next_event(limit);
  EXPECT_FALSE(event) << "unexpected event of kind " << event->index();
}

bool SourceRun::ended(std::chrono::milliseconds limit) {
  std::unique_lock lock(collected_->mutex);
  return collected_->changed.wait_for(lock, limit, [&] {
    return collected_->ended && collected_->taken == collected_->events.size();
  });
}

std::vector<ConsumerEvent> SourceRun::events() const {
  std::lock_guard lock(collected_->mutex);
  return collected_->events;
}

bool SourceRun::wait_events(const std::function<bool(const std::vector<ConsumerEvent>&)>& condition,
                            std::chrono::milliseconds limit) const {
  // The condition runs with the mutex held, so it must look only at the list it is given: calling
  // events() from it would deadlock.
  std::unique_lock lock(collected_->mutex);
  return collected_->changed.wait_for(lock, limit, [&] { return condition(collected_->events); });
}

}  // namespace kavrel_test
