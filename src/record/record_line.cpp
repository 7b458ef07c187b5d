/*
 * Builds one JSON line per message through a single template for both message types: overloads
 * pick the type name and the encoding from the payload's static type. Everything is appended to
 * the caller's string, so many lines can gather in one buffer before a single write.
 */
#include "record/record_line.hpp"

#include "json/writer.hpp"

namespace kavrel_tui {
namespace {

namespace alerts = quorvane_common::alerts;
namespace json = quorvane_common::json;

std::string_view type_of(const alerts::AlertRow&) { return "Alert"; }
std::string_view type_of(const alerts::NewsContext&) { return "NewsContext"; }

template <class Payload>
void append_line(std::string& out, const Payload& payload, std::chrono::system_clock::time_point received) {
  out += "{\"type\":";
  json::write_string(out, type_of(payload));
  out += ",\"data\":";
  json::write(out, payload);
  out += ",\"received_at\":";
  json::write(out, alerts::Instant(received));
  out += "}\n";
}

}  // namespace

void append_record_line(std::string& out, const alerts::AlertRow& row, std::chrono::system_clock::time_point received) {
  append_line(out, row, received);
}

void append_record_line(std::string& out, const alerts::NewsContext& news,
                        std::chrono::system_clock::time_point received) {
  append_line(out, news, received);
}

}  // namespace kavrel_tui
