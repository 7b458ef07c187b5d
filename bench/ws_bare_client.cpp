// The floor of the end-to-end WebSocket benchmark: a client that receives the
// feed's frames and does nothing with them. It prints the CPU time it spent from
// the first frame to the last; given a file, it also writes there the wall-clock
// time (nanoseconds since the epoch) at which each frame arrived, one per line.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <vector>

#include "ws_url.hpp"

namespace {

std::int64_t process_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: ws_bare_client ws://HOST:PORT/PATH FRAMES [ARRIVAL_TIMES_FILE]\n";
    return 2;
  }
  const auto url = kavrel_core::parse_ws_url(argv[1]);
  if (!url || url->secure) {
    std::cerr << "Error: a ws:// URL is needed\n";
    return 2;
  }
  const long frames = std::stol(argv[2]);

  namespace asio = boost::asio;
  namespace beast = boost::beast;
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::connect(ws.next_layer(), resolver.resolve(url->host, url->port));
  ws.handshake(url->host_header, url->target);

  beast::flat_buffer buffer;
  std::int64_t first_cpu = 0;
  const bool timed = argc == 4;
  std::vector<std::chrono::system_clock::time_point> arrivals;
  if (timed) arrivals.reserve(static_cast<std::size_t>(frames));
  for (long received = 0; received < frames; ++received) {
    ws.read(buffer);
    if (timed) arrivals.push_back(std::chrono::system_clock::now());
    buffer.consume(buffer.size());
    if (received == 0) first_cpu = process_cpu_ns();
  }
  const auto cpu = process_cpu_ns() - first_cpu;
  fmt::print("frames {} cpu_ns {}\n", frames, cpu);
  if (timed) {
    std::ofstream out(argv[3]);
    for (const auto& arrival : arrivals)
      out << std::chrono::duration_cast<std::chrono::nanoseconds>(arrival.time_since_epoch()).count() << '\n';
  }
  return 0;
}
