#pragma once
// The broker thread's sleep: until rabbitmq-c's socket has something to read,
// another thread wakes it with a command, or a heartbeat is due. One platform
// file each (socket_wait_posix.cpp, socket_wait_windows.cpp); rabbitmq-c gives
// its socket as an int on every system.
#include <chrono>
#include <memory>

namespace quorvane_common::rabbitmq {

class SocketWait {
 public:
  // Creates the wake-up object; usable() tells whether the system gave one.
  SocketWait();
  ~SocketWait();
  SocketWait(const SocketWait&) = delete;
  SocketWait& operator=(const SocketWait&) = delete;

  bool usable() const;

  // Ends the wait in progress, or the next one, at once. Any thread may call it.
  void wake() const;

  // Sleeps until the socket is readable, wake() is called, or the interval is
  // over; wake-ups that came meanwhile are used up. True when the socket must
  // be read: it has data, an error or a hang-up, or the time is up (a heartbeat
  // may be due, or the broker's may be missing). The broker thread only.
  bool wait(int socket, std::chrono::milliseconds interval) const;

 private:
  struct WakeUp;
  std::unique_ptr<WakeUp> wake_up_;
};

// Shuts the socket down in both directions under a blocked rabbitmq-c call,
// which then fails at once; the socket itself stays open for its owner to close.
void shut_down_socket(int socket);

}  // namespace quorvane_common::rabbitmq
