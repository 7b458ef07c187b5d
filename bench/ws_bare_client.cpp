// The floor of the end-to-end WebSocket benchmark: a client that receives the
// feed's frames and does nothing with them. It prints the CPU time it spent from
// the first frame to the last; given a file, it also writes there the wall-clock
// time (nanoseconds since the epoch) at which each frame arrived, one per line.
// With --terminal-frame BYTES RESULT_FILE first, it also writes a block of that
// many bytes to standard output (a pseudo-terminal) for every frame, as kavrel
// writes its table, and prints its result to the file instead.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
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
  std::size_t terminal_frame = 0;
  const char* result_file = nullptr;
  if (argc >= 4 && std::string_view(argv[1]) == "--terminal-frame") {
    terminal_frame = std::stoul(argv[2]);
    result_file = argv[3];
    argc -= 3;
    argv += 3;
  }
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: ws_bare_client [--terminal-frame BYTES RESULT_FILE] ws://HOST:PORT/PATH FRAMES "
                 "[ARRIVAL_TIMES_FILE]\n";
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
  // A frame of text the size of kavrel's, one line feed per 100 bytes.
  std::string frame(terminal_frame, 'x');
  for (std::size_t at = 99; at < frame.size(); at += 100) frame[at] = '\n';
  // Raw, as kavrel's terminal is: no output processing of the line feeds.
  if (terminal_frame > 0 && ::isatty(STDOUT_FILENO)) {
    termios raw{};
    ::tcgetattr(STDOUT_FILENO, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(STDOUT_FILENO, TCSANOW, &raw);
  }
  std::int64_t first_cpu = 0;
  const bool timed = argc == 4;
  std::vector<std::chrono::system_clock::time_point> arrivals;
  if (timed) arrivals.reserve(static_cast<std::size_t>(frames));
  for (long received = 0; received < frames; ++received) {
    ws.read(buffer);
    if (timed) arrivals.push_back(std::chrono::system_clock::now());
    buffer.consume(buffer.size());
    if (terminal_frame > 0 && ::write(STDOUT_FILENO, frame.data(), frame.size()) < 0) return 1;
    if (received == 0) first_cpu = process_cpu_ns();
  }
  const auto cpu = process_cpu_ns() - first_cpu;
  if (result_file) {
    std::ofstream(result_file) << fmt::format("frames {} cpu_ns {}\n", frames, cpu);
  } else {
    fmt::print("frames {} cpu_ns {}\n", frames, cpu);
  }
  if (timed) {
    std::ofstream out(argv[3]);
    for (const auto& arrival : arrivals)
      out << std::chrono::duration_cast<std::chrono::nanoseconds>(arrival.time_since_epoch()).count() << '\n';
  }
  return 0;
}
