// The broker thread's sleep on a real loopback connection: a wake-up from any
// thread ends it, wake-ups are used up by the wait they end, and the socket's
// own data or hang-up ends it with "read the socket".
#include "rabbitmq/socket_wait.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

namespace asio = boost::asio;
using quorvane_common::rabbitmq::SocketWait;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

// Longer than any test should take: a wait never ends by its interval here
// unless a test asks for that.
constexpr auto long_interval = std::chrono::milliseconds(60s);

struct Connection {
  asio::io_context io;
  tcp::socket waited{io};  // the side the broker thread would wait on
  tcp::socket peer{io};

  Connection() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(waited);
  }
  int handle() { return static_cast<int>(waited.native_handle()); }
};

TEST(SocketWait, AWakeUpFromAnotherThreadEndsTheWaitWithoutReadingTheSocket) {
  Connection connection;
  SocketWait waiter;
  ASSERT_TRUE(waiter.usable());
  auto read_socket = std::async(std::launch::async, [&] { return waiter.wait(connection.handle(), long_interval); });
  waiter.wake();
  EXPECT_FALSE(read_socket.get());
}

TEST(SocketWait, WakeUpsAreUsedUpByTheWaitTheyEnd) {
  Connection connection;
  SocketWait waiter;
  ASSERT_TRUE(waiter.usable());
  waiter.wake();
  waiter.wake();
  EXPECT_FALSE(waiter.wait(connection.handle(), long_interval));
  // Nothing left to wake it: the next wait ends by its (empty) interval.
  EXPECT_TRUE(waiter.wait(connection.handle(), 0ms));
}

TEST(SocketWait, DataOrAHangUpOnTheSocketEndsTheWaitWithReadTheSocket) {
  for (const bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "hang-up" : "data");
    Connection connection;
    SocketWait waiter;
    ASSERT_TRUE(waiter.usable());
    if (hang_up) {
      connection.peer.close();
    } else {
      asio::write(connection.peer, asio::buffer("x", 1));
    }
    // Readable as Asio sees it, and woken too, so the wait ends at once either
    // way: only the socket makes it true.
    connection.waited.wait(tcp::socket::wait_read);
    waiter.wake();
    EXPECT_TRUE(waiter.wait(connection.handle(), long_interval));
  }
}

}  // namespace
