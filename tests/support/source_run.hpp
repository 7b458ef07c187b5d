#pragma once
// One run of an alert source the way start-up runs it: started on a strand with
// the sending end of an alert channel and a shutdown signal, its events drained
// in order for the test to take or look over, and its result kept. Any source
// with run(EventSender, ShutdownHandle) && will do.
#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "alert_channel.hpp"
#include "consumer_event.hpp"
#include "error_chain.hpp"
#include "result.hpp"
#include "shutdown_signal.hpp"

namespace kavrel_test {

class SourceRun {
 public:
  using Outcome = quorvane_common::Result<quorvane_common::Ok, quorvane_common::ErrorChain>;

  // On a run time of its own: one event thread, as in the program.
  template <class Source>
  explicit SourceRun(Source source, bool shutdown_first = false)
      : SourceRun(Internal{}, std::nullopt, std::move(source), shutdown_first) {}
  // On the caller's run time.
  template <class Source>
  SourceRun(const boost::asio::any_io_executor& executor, Source source, bool shutdown_first = false)
      : SourceRun(Internal{}, executor, std::move(source), shutdown_first) {}
  // Raises the signal and waits for the run to return (a test failure when it does not).
  ~SourceRun();
  SourceRun(const SourceRun&) = delete;
  SourceRun& operator=(const SourceRun&) = delete;

  void shut_down() { shutdown_->set(); }
  // Whether run has returned within the limit.
  bool finished(std::chrono::milliseconds limit = std::chrono::milliseconds(0));
  // run's result, once it has returned; an error when it did not in time.
  Outcome result(std::chrono::milliseconds limit = std::chrono::seconds(15));

  // The next event not yet taken; nothing when none came in time.
  std::optional<kavrel_core::ConsumerEvent> next_event(std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Takes events until one of type E; nothing when none came in time.
  template <class E>
  std::optional<E> next(std::chrono::milliseconds limit = std::chrono::seconds(15));
  // The next event, which must be of this kind (the test fails otherwise).
  template <class E>
  E expect_event(std::chrono::milliseconds limit = std::chrono::seconds(15));
  void expect_no_event(std::chrono::milliseconds limit = std::chrono::milliseconds(300));
  // Whether the channel has ended (run returned, its sending end gone) with every event taken.
  bool ended(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Every event so far, taken or not.
  std::vector<kavrel_core::ConsumerEvent> events() const;
  template <class E>
  std::size_t count() const {
    const auto all = events();
    return std::ranges::count_if(all, [](const auto& event) { return std::holds_alternative<E>(event); });
  }
  bool wait_events(const std::function<bool(const std::vector<kavrel_core::ConsumerEvent>&)>& condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Collected;
  struct Internal {};

  template <class Source>
  SourceRun(Internal, std::optional<boost::asio::any_io_executor> executor, Source source, bool shutdown_first)
      : SourceRun(Internal{}, std::move(executor), shutdown_first) {
    start(run_source(std::move(source), kavrel_core::EventSender(channel_), shutdown_));
  }
  SourceRun(Internal, std::optional<boost::asio::any_io_executor> executor, bool shutdown_first);

  template <class Source>
  static boost::asio::awaitable<Outcome> run_source(Source source, kavrel_core::EventSender events,
                                                    kavrel_core::ShutdownHandle shutdown) {
    using Returned = decltype(std::move(source).run(std::move(events), shutdown))::value_type;
    if constexpr (std::is_void_v<Returned>) {
      co_await std::move(source).run(std::move(events), std::move(shutdown));
      co_return quorvane_common::Ok{};
    } else {
      co_return co_await std::move(source).run(std::move(events), std::move(shutdown));
    }
  }
  void start(boost::asio::awaitable<Outcome> run);

  std::optional<boost::asio::thread_pool> own_threads_;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<kavrel_core::AlertChannel> channel_;
  kavrel_core::ShutdownHandle shutdown_;
  std::shared_ptr<Collected> collected_;
  std::future<Outcome> finished_;
};

template <class E>
std::optional<E> SourceRun::next(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto event = next_event(left);
    if (!event) return std::nullopt;
    if (auto* wanted = std::get_if<E>(&*event)) return std::move(*wanted);
  }
}

template <class E>
E SourceRun::expect_event(std::chrono::milliseconds limit) {
  auto event = next_event(limit);
  if (!event) {
    ADD_FAILURE() << "no event in time";
    return {};
  }
  if (!std::holds_alternative<E>(*event)) {
    ADD_FAILURE() << "unexpected event of kind " << event->index();
    return {};
  }
  return std::get<E>(std::move(*event));
}

}  // namespace kavrel_test
