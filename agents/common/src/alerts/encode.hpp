#pragma once
// The alert records written as JSON, in the forms the decoders read back.
#include <string>

#include "alerts/alert_row.hpp"
#include "alerts/evaluated_alert.hpp"
#include "alerts/news_context.hpp"
#include "alerts/server_message.hpp"

namespace quorvane_common::alerts {

std::string encode_json(const AlertRow& row);
std::string encode_json(const EvaluatedAlert& alert);
std::string encode_json(const NewsContext& news);
// {"type":"Alert","data":{...}}; a Ping is {"type":"Ping"}.
std::string encode_server_message(const ServerMessage& message);

}  // namespace quorvane_common::alerts
