#pragma once
// A TCP forwarder on 127.0.0.1 in front of a real server (the broker): tests
// point a client at it and then cut the client's connections or refuse new
// ones, which is what a network failure or a stopped broker looks like to the
// client, without disturbing the broker other tests share. It can also freeze:
// stop forwarding while every connection stays open, which is what a peer that
// stopped answering looks like.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kavrel_test {

class TcpForwarder {
 public:
  TcpForwarder(std::string target_host, std::uint16_t target_port);
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  std::uint16_t port() const;
  // Closes every forwarded connection on both sides.
  void drop_connections();
  // New connections are refused until start_listening().
  void stop_listening();
  void start_listening();
  // The local ports of the forwarded connections towards the target, as the
  // server sees them ("127.0.0.1:<port> -> ...").
  std::vector<std::uint16_t> upstream_ports();

  enum class Direction { ToTarget, ToClient };
  // Forwards nothing more on any connection, old or new; connections stay open.
  void freeze();
  // Freezes once `marker` has gone by in that direction, the bytes up to its
  // end delivered and nothing after them.
  void freeze_after(Direction direction, std::string marker);
  bool frozen();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavrel_test
