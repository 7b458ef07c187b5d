#pragma once
// Socket options of a long-lived connection to the alert service.
#include <boost/asio/ip/tcp.hpp>

namespace kavrel_core {

// Switches Nagle's algorithm off (a failure is ignored) and enables TCP keep-alive
// with 30 seconds of idle time before the first probe and 10 seconds between
// probes. True only when every keep-alive option could be set.
bool enable_tcp_keepalive(boost::asio::ip::tcp::socket& socket);

}  // namespace kavrel_core
