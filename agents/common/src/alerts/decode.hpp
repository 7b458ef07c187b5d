#pragma once
// Decoding of the alert records from JSON text. Every decoder is strict: keys in
// any order, unknown keys skipped, missing and duplicate members refused, numbers
// range-checked; an error names the problem and its line and column.
#include <string>
#include <string_view>

#include "alerts/alert_row.hpp"
#include "alerts/evaluated_alert.hpp"
#include "alerts/news_context.hpp"
#include "alerts/server_message.hpp"
#include "result.hpp"

namespace quorvane_common::alerts {

Result<EvaluatedAlert> decode_evaluated_alert(std::string_view json);
Result<AlertRow> decode_alert_row(std::string_view json);
Result<NewsContext> decode_news_context(std::string_view json);
Result<ServerMessage> decode_server_message(std::string_view json);

}  // namespace quorvane_common::alerts
