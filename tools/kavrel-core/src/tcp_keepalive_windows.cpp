// Keep-alive on Windows: SO_KEEPALIVE, then the idle time and the interval
// between probes through SIO_KEEPALIVE_VALS, in milliseconds. The number of
// probes before the connection is given up stays the system's own.
#include <winsock2.h>
#include <mstcpip.h>

#include "tcp_keepalive.hpp"

namespace kavrel_core {
namespace {

constexpr ULONG idle_milliseconds = 30'000;
constexpr ULONG interval_milliseconds = 10'000;

}  // namespace

bool enable_tcp_keepalive(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);

  boost::system::error_code error;
  socket.set_option(boost::asio::socket_base::keep_alive(true), error);
  if (error) return false;
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = idle_milliseconds;
  values.keepaliveinterval = interval_milliseconds;
  DWORD returned = 0;
  return ::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                    nullptr) == 0;
}

}  // namespace kavrel_core
