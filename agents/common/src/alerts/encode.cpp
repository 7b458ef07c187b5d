#include "alerts/encode.hpp"

#include "json/writer.hpp"

namespace quorvane_common::alerts {

std::string encode_json(const AlertRow& row) { return json::write_json(row); }
std::string encode_json(const EvaluatedAlert& alert) { return json::write_json(alert); }
std::string encode_json(const NewsContext& news) { return json::write_json(news); }

std::string encode_server_message(const ServerMessage& message) {
  std::string out = "{\"type\":";
  json::write_string(out, server_message_types[message.index()]);
  std::visit(
      [&](const auto& payload) {
        if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(payload)>, Ping>) {
          out += ",\"data\":";
          json::write(out, payload);
        }
      },
      message);
  out += '}';
  return out;
}

}  // namespace quorvane_common::alerts
