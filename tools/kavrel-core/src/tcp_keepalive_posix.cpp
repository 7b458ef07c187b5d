#include "tcp_keepalive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kavrel_core {
namespace {

constexpr int idle_seconds = 30;
constexpr int interval_seconds = 10;

bool set_int_option(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

bool enable_tcp_keepalive(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);

  boost::system::error_code error;
  socket.set_option(boost::asio::socket_base::keep_alive(true), error);
  if (error) return false;
  const int fd = socket.native_handle();
  return set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle_seconds) &&
         set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval_seconds);
}

}  // namespace kavrel_core
