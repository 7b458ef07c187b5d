#pragma once
// One short line per message for the feed's log.
#include <string>

#include "alerts/server_message.hpp"

namespace kavrel_feed {

// "Alert GME hod_break A", "NewsContext AMC", "Status connected=true", "Ping".
std::string summarize(const quorvane_common::alerts::ServerMessage& message);

}  // namespace kavrel_feed
