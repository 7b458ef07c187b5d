// The broker thread's sleep on Windows: WSAPoll on rabbitmq-c's socket and on a
// loopback UDP socket connected to itself, to which a waker sends one byte.
// WSAPoll waits on sockets only, so the wake-up is a socket too. WSAEventSelect
// would let the thread wait on an event instead, but it switches rabbitmq-c's
// socket to non-blocking mode behind the library's back. A datagram is never
// half sent, and one dropped because the receive buffer is full is no loss: the
// data already there keeps the socket readable until the wait drains it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "rabbitmq/socket_wait.hpp"

namespace quorvane_common::rabbitmq {

struct SocketWait::WakeUp {
  WakeUp() {
    // Counted by the system: rabbitmq-c and Asio start Winsock their own way too.
    WSADATA data;
    started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!started) return;
    socket = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long non_blocking = 1;
    auto* name = reinterpret_cast<sockaddr*>(&address);
    // Bound to a port of its own and connected to it: only its own datagrams arrive.
    if (::bind(socket, name, length) != 0 || ::getsockname(socket, name, &length) != 0 ||
        ::connect(socket, name, length) != 0 || ::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
      ::closesocket(socket);
      socket = INVALID_SOCKET;
    }
  }
  ~WakeUp() {
    if (socket != INVALID_SOCKET) ::closesocket(socket);
    if (started) ::WSACleanup();
  }
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  bool started = false;
  SOCKET socket = INVALID_SOCKET;
};

SocketWait::SocketWait() : wake_up_(std::make_unique<WakeUp>()) {}

SocketWait::~SocketWait() = default;

bool SocketWait::usable() const { return wake_up_->socket != INVALID_SOCKET; }

void SocketWait::wake() const {
  const char byte = 1;
  ::send(wake_up_->socket, &byte, 1, 0);
}

bool SocketWait::wait(int socket, std::chrono::milliseconds interval) const {
  // rabbitmq-c hands its SOCKET over as an int; the value fits, as the library relies on.
  WSAPOLLFD fds[2] = {{static_cast<SOCKET>(socket), POLLIN, 0}, {wake_up_->socket, POLLIN, 0}};
  const int ready = ::WSAPoll(fds, 2, static_cast<INT>(interval.count()));
  if (ready > 0 && (fds[1].revents & POLLIN)) {
    // One datagram a wake-up: read until none is left.
    char bytes[16];
    while (::recv(wake_up_->socket, bytes, sizeof bytes, 0) > 0) {
    }
  }
  return ready <= 0 || fds[0].revents != 0;
}

// rabbitmq-c waits in select() on its non-blocking socket, and a local shutdown
// does not end that wait on Windows, so the wait is cancelled too, as I/O
// pending on the socket. Once shut down, the library's next send or receive
// fails at once. Only a wait that begins just after both calls, following a
// receive that found nothing just before them, runs on to the library's own
// deadline (the RPC timeout or a missed heartbeat).
void shut_down_socket(int socket) {
  const auto handle = static_cast<SOCKET>(socket);
  ::shutdown(handle, SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(handle), nullptr);
}

}  // namespace quorvane_common::rabbitmq
