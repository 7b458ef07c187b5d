/*
 * Hands each record to the generic JSON writer, so that callers need the declarations alone and
 * the template is compiled here.
 */
#include "alerts/encode.hpp"

#include "json/writer.hpp"

namespace quorvane_common::alerts {

std::string encode_json(const AlertRow& row) { return json::write_json(row); }
std::string encode_json(const EvaluatedAlert& alert) { return json::write_json(alert); }
std::string encode_json(const NewsContext& news) { return json::write_json(news); }

std::string encode_server_message(const ServerMessage& message) { return json::write_json(message); }

}  // namespace quorvane_common::alerts
