#pragma once
// Runs a RabbitMQConsumer the way start-up does (created, then run on a strand
// of a multi-threaded run time) and collects the events it sends.
#include <boost/asio/strand.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "alert_channel.hpp"
#include "alerts/evaluated_alert.hpp"
#include "amqp_fixture.hpp"
#include "blocking_queue.hpp"
#include "consumer.hpp"
#include "shutdown_signal.hpp"

namespace kavrel_test {

// A running consumer: its events in order, its shutdown signal and its result.
class RunningConsumer {
 public:
  RunningConsumer(const boost::asio::any_io_executor& executor, kavrel_core::RabbitMQConsumer consumer);

  // The next event, or nothing when none came in time; an empty ChannelItem is the
  // end of the stream.
  std::optional<kavrel_core::ChannelItem> next_event(std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Skips events until one of type E arrives; false when none came in time.
  template <class E>
  std::optional<E> next(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto item = next_event(left);
      if (!item || !*item) return std::nullopt;
      if (auto* event = std::get_if<E>(&**item)) return *event;
    }
  }

  void shut_down() { shutdown_->set(); }
  // run's result, once it has returned.
  quorvane_common::Result<quorvane_common::Ok, quorvane_common::ErrorChain> result(
      std::chrono::milliseconds limit = std::chrono::seconds(15));
  bool finished() const;

 private:
  std::shared_ptr<kavrel_core::AlertChannel> channel_;
  kavrel_core::ShutdownHandle shutdown_;
  std::shared_ptr<BlockingQueue<kavrel_core::ChannelItem>> events_;
  std::future<quorvane_common::Result<quorvane_common::Ok, quorvane_common::ErrorChain>> finished_;
};

// An evaluated alert whose symbol and price tell it apart from others.
quorvane_common::alerts::EvaluatedAlert sample_alert(std::string symbol, double price);

}  // namespace kavrel_test
