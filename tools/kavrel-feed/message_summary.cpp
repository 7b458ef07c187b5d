#include "message_summary.hpp"

#include <fmt/format.h>

namespace kavrel_feed {

namespace alerts = quorvane_common::alerts;

std::string summarize(const alerts::ServerMessage& message) {
  struct Visitor {
    std::string operator()(const alerts::AlertRow& row) const {
      return fmt::format("Alert {} {} {}", row.symbol, alerts::to_string(row.alert_type), alerts::to_string(row.tier));
    }
    std::string operator()(const alerts::NewsContext& context) const {
      return fmt::format("NewsContext {}", context.symbol);
    }
    std::string operator()(const alerts::Status& status) const {
      return fmt::format("Status connected={}", status.connected);
    }
    std::string operator()(const alerts::Ping&) const { return "Ping"; }
  };
  return std::visit(Visitor{}, message);
}

}  // namespace kavrel_feed
