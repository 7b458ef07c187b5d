#pragma once
// One run of the WebSocket source on a run time of its own (a strand on a
// background thread), with the events it sends collected for the test.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "alert_channel.hpp"
#include "blocking_queue.hpp"
#include "consumer_event.hpp"
#include "shutdown_signal.hpp"

namespace kavrel_test {

class ConsumerRun {
 public:
  explicit ConsumerRun(std::string url, bool shutdown_before_start = false);
  // Raises the shutdown signal and waits for the source to stop.
  ~ConsumerRun();
  ConsumerRun(const ConsumerRun&) = delete;
  ConsumerRun& operator=(const ConsumerRun&) = delete;

  void shutdown();
  // Whether the source's run has returned within the limit.
  bool finished(std::chrono::milliseconds limit);

  // The next event, or nothing when none came in time.
  std::optional<kavrel_core::ConsumerEvent> next_event(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // The next event, which must be of this kind (the test fails otherwise).
  template <class Event>
  Event expect_event(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto event = next_event(limit);
    if (!event) {
      ADD_FAILURE() << "no event in time";
      return {};
    }
    if (!std::holds_alternative<Event>(*event)) {
      ADD_FAILURE() << "unexpected event of kind " << event->index();
      return {};
    }
    return std::get<Event>(std::move(*event));
  }

  void expect_no_event(std::chrono::milliseconds limit = std::chrono::milliseconds(300));

 private:
  boost::asio::io_context io_;
  kavrel_core::ShutdownHandle shutdown_;
  std::future<void> finished_;
  BlockingQueue<kavrel_core::ConsumerEvent> events_;
  std::thread thread_;
};

}  // namespace kavrel_test
