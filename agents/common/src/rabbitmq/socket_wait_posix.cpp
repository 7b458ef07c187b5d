// The broker thread's sleep on POSIX systems: poll on the socket and an eventfd.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "rabbitmq/socket_wait.hpp"

namespace quorvane_common::rabbitmq {

struct SocketWait::WakeUp {
  WakeUp() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeUp() {
    if (fd >= 0) close(fd);
  }
  const int fd;
};

SocketWait::SocketWait() : wake_up_(std::make_unique<WakeUp>()) {}

SocketWait::~SocketWait() = default;

bool SocketWait::usable() const { return wake_up_->fd >= 0; }

void SocketWait::wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wake_up_->fd, &one, sizeof one);
}

bool SocketWait::wait(int socket, std::chrono::milliseconds interval) const {
  pollfd fds[2] = {{socket, POLLIN, 0}, {wake_up_->fd, POLLIN, 0}};
  const int ready = poll(fds, 2, static_cast<int>(interval.count()));
  if (ready > 0 && (fds[1].revents & POLLIN)) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read_bytes = read(wake_up_->fd, &count, sizeof count);
  }
  return ready <= 0 || fds[0].revents != 0;
}

void shut_down_socket(int socket) { ::shutdown(socket, SHUT_RDWR); }

}  // namespace quorvane_common::rabbitmq
