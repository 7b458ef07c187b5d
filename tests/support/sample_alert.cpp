/*
 * Fills in an evaluated alert with fixed values, so that two alerts differ only in what follows
 * from the symbol and price passed in.
 */
#include "sample_alert.hpp"

#include <chrono>

namespace kavrel_test {

using namespace quorvane_common::alerts;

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
  // The details must be of the kind alert_type names. Only previous_hod follows the price: 5.0
  // gives 4.9, while the percentage stays 1.5.
  HodBreak details;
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
