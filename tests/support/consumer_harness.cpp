/*
 * Starts a consumer and a collector coroutine joined by an alert channel. The consumer sends into
 * the channel, and the collector moves each item into a blocking queue, from which the test's
 * thread takes them with a time limit. The consumer's return value travels separately, through a
 * future.
 */
#include "consumer_harness.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kavrel_test {

namespace asio = boost::asio;
using namespace quorvane_common::alerts;

RunningConsumer::RunningConsumer(const asio::any_io_executor& executor, kavrel_core::RabbitMQConsumer consumer)
    : channel_(kavrel_core::make_alert_channel(executor)),
      shutdown_(std::make_shared<kavrel_core::ShutdownSignal>(executor)),
      events_(std::make_shared<BlockingQueue<kavrel_core::ChannelItem>>()) {
  // The channel and queue are passed as parameters because a coroutine copies those into its
  // frame; captures would die with the temporary lambda.
  asio::co_spawn(
      executor,
      [](std::shared_ptr<kavrel_core::AlertChannel> channel,
         std::shared_ptr<BlockingQueue<kavrel_core::ChannelItem>> events) -> asio::awaitable<void> {
        for (;;) {
          auto [error, item] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
          if (error) co_return;
          // Read before the move below, which may change the item. The empty item is queued as
          // well, so the test can see the end of the stream.
          const bool end = !item;
          events->push(std::move(item));
          if (end) co_return;
        }
      }(channel_, events_),
      asio::detached);
  // The consumer gets a strand of its own, so its handlers do not run concurrently with each other
  // even on a pool of several threads.
  finished_ = start_coroutine(asio::make_strand(executor),
                              std::move(consumer).run(kavrel_core::EventSender(channel_), shutdown_));
}

std::optional<kavrel_core::ChannelItem> RunningConsumer::next_event(std::chrono::milliseconds limit) {
  return events_->pop(limit);
}

quorvane_common::Result<quorvane_common::Ok, quorvane_common::ErrorChain> RunningConsumer::result(
    std::chrono::milliseconds limit) {
  if (finished_.wait_for(limit) != std::future_status::ready) {
    return quorvane_common::unexpected(quorvane_common::ErrorChain("run did not return in time"));
  }
  // get() empties the future, so the result can be taken once; a timeout above leaves it in place
  // for another try.
  return finished_.get();
}

bool RunningConsumer::finished() const {
  return finished_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

EvaluatedAlert sample_alert(std::string symbol, double price) {
  EvaluatedAlert alert;
  alert.symbol = std::move(symbol);
  alert.timestamp = Instant(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + std::chrono::hours(14) +
                            std::chrono::minutes(30));
  alert.alert_type = AlertType::HodBreak;
  alert.price = price;
  alert.volume = 1'200'000;
  alert.volume_ratio = 3.5;
  alert.session = TradingSession::Regular;
  HodBreak details;
  // Follows the price, so 10.0 gives 9.9; the other figures are the same for every sample.
  details.previous_hod = price - 0.1;
  details.percent_above_hod = 1.5;
  details.break_count = 2;
  alert.details = details;
  alert.quality_tier = QualityTier::A;
  alert.recommendation = TradeRecommendation::Take;
  alert.confidence_score = 0.82;
  alert.reasoning = {"volume", "trend"};
  alert.evaluation_latency_us = 350;
  return alert;
}

}  // namespace kavrel_test
