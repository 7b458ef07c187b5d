#include "test_name_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "run_process.hpp"

namespace kavrel_test {
namespace {

constexpr const char* unshare = "/usr/bin/unshare";

// An address of the loopback network no other test or service uses, so the
// server can take the name service's own port 53, which the resolver insists on.
std::string random_loopback_address() {
  std::random_device seed;
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(seed)) + "." + std::to_string(part(seed)) + "." + std::to_string(part(seed));
}

int bind_udp(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("name server socket: ") + std::strerror(errno));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(53);
  ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("name server bind " + address + ":53: " + why);
  }
  return fd;
}

}  // namespace

TestNameServer::TestNameServer(Answer answer) {
  const std::string address = random_loopback_address();
  if (answer == Answer::Never) socket_ = bind_udp(address);
  // Long waits and many tries: left alone, a lookup would hang for minutes.
  resolv_conf_ = dir_.write("resolv.conf", "nameserver " + address + "\noptions timeout:30 attempts:5\n").string();
}

TestNameServer::~TestNameServer() {
  if (socket_ >= 0) ::close(socket_);
}

bool TestNameServer::available(std::string& why_not) {
  const auto probe = run_process({unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                                  "mount --bind /etc/hostname /etc/resolv.conf"});
  if (probe.exit_status == 0) return true;
  why_not = "cannot give a program a resolv.conf of its own (needs root and mount namespaces): " + probe.err;
  return false;
}

std::vector<std::string> TestNameServer::command(const std::vector<std::string>& argv) const {
  // The shell binds the file over /etc/resolv.conf in the new namespace, then
  // becomes the program: its process is the one the caller started.
  std::vector<std::string> wrapped{unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                                   "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", resolv_conf_};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

bool TestNameServer::query_arrived(std::chrono::milliseconds timeout) const {
  if (socket_ < 0) return false;
  pollfd waiting{socket_, POLLIN, 0};
  return ::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1;
}

}  // namespace kavrel_test
