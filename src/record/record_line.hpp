#pragma once
// One received message as a line of the record: the server message the feed
// sent, {"type":...,"data":{...}}, plus "received_at", the moment kavrel received
// it, which readers of server messages pass over. The record file and the
// notify command's input share this form.
#include <chrono>
#include <string>

#include "alerts/alert_row.hpp"
#include "alerts/news_context.hpp"

namespace kavrel_tui {

// Appends the line, its line feed included.
void append_record_line(std::string& out, const quorvane_common::alerts::AlertRow& row,
                        std::chrono::system_clock::time_point received);
void append_record_line(std::string& out, const quorvane_common::alerts::NewsContext& news,
                        std::chrono::system_clock::time_point received);

}  // namespace kavrel_tui
