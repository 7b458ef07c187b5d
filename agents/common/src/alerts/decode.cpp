/*
 * Instantiates the generic JSON reader for the four top-level record types, so that the template
 * is compiled here and not by callers; its Result is passed on unchanged.
 */
#include "alerts/decode.hpp"

#include "json/reader.hpp"

namespace quorvane_common::alerts {

Result<EvaluatedAlert> decode_evaluated_alert(std::string_view json) { return json::read_json<EvaluatedAlert>(json); }

Result<AlertRow> decode_alert_row(std::string_view json) { return json::read_json<AlertRow>(json); }

Result<NewsContext> decode_news_context(std::string_view json) { return json::read_json<NewsContext>(json); }

Result<ServerMessage> decode_server_message(std::string_view json) { return json::read_json<ServerMessage>(json); }

}  // namespace quorvane_common::alerts
