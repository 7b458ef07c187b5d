// quic_soak: many messages on one QUIC connection, and the client's resident
// memory along the way. The alert service runs in a child process, so the figures
// are the QUIC source's own: the real QuicConsumer, decoding every row.
//
//   quic_soak [messages=200000]
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "alert_channel.hpp"
#include "quic/alert_server.hpp"
#include "quic_consumer.hpp"
#include "shutdown_signal.hpp"
#include "test_certificates.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Resident memory of this process in KiB.
long resident_kib() {
  // The loop reads the first word of a line, compares it and drops the rest of the line. The
  // result is -1 when the file can't be opened or holds no VmRSS line.
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

// The fields vary with i while the length stays nearly constant: i = 123456 gives symbol S23456,
// price 7.25 and volume 223456. Doubled braces in the format come out as single ones.
std::string alert(std::size_t i) {
  return fmt::format(
      R"({{"type":"Alert","data":{{"timestamp":"2024-03-01T14:30:00Z","symbol":"S{:05}","alert_type":"hod_break",)"
      R"("alert_type_code":"H","alert_type_display":"HOD Break","price":{}.25,"move_amount":0.25,"move_percent":7.7,)"
      R"("volume":{},"volume_display":"120K","volume_ratio":3.2,"tier":"A","tier_display":"A",)"
      R"("details":"Broke the high of day on rising volume","country":"US","float_display":"12.5M","float_shares":12500000,)"
      R"("company_name":"Soak Test Corporation","sector":"Technology","industry":"Software",)"
      R"("recommendation":"TAKE","confidence_score":0.8,"reasoning":["volume","momentum"],"has_breaking_news":false}}}})",
      i % 100000, i % 50 + 1, 100000 + i);
}

// The child: serves one client and feeds it `count` messages, a window at a time.
int serve(const kavrel_test::TestCertificates& files, std::size_t count, int port_pipe) {
  asio::io_context io;
  auto started = kavrel_core::quic::AlertServer::start(
      io.get_executor(), {asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0), files.certificate_file,
                          files.key_file, std::nullopt});
  if (!started) {
    fmt::print(stderr, "server: {}\n", started.error());
    return 1;
  }
  auto server = *started;
  const auto port = server->local_endpoint().port();
  // Port 0 above lets the system pick a free port, so the parent learns the number through the
  // pipe, as raw bytes of the same width it reads.
  if (write(port_pipe, &port, sizeof port) != sizeof port) return 1;
  close(port_pipe);
  // The server's I/O needs a thread of its own because the waits below block this one.
  std::thread runner([&] { io.run(); });
  server->wait_for([](const auto& records) { return !records.empty() && records[0].authenticated; }, 30s);
  constexpr std::size_t window = 2000;
  for (std::size_t queued = 0; queued < count;) {
    // Keeps the backlog bounded, so that the server doesn't hold the whole run in memory. With
    // 1999 messages unsent the condition holds and up to 1000 more are queued, a peak of 2999; at
    // 2000 unsent it waits.
    server->wait_for([&](const auto& records) { return records[0].gone || queued - records[0].sent < window; }, 60s);
    if (server->records()[0].gone) break;
    for (std::size_t i = 0; i < window / 2 && queued < count; ++i) server->send_message(alert(queued++));
  }
  // Queued messages may still be on their way, so the server stays up until the client has left.
  // Stopping comes before the join, which waits for io.run() to return.
  server->wait_for([](const auto& records) { return records[0].gone; }, 600s);
  server->stop();
  runner.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 200000;
  const auto directory = std::filesystem::temp_directory_path() / fmt::format("quic-soak-{}", getpid());
  const auto files = kavrel_test::make_test_certificates(directory, "quic soak authority");
  // OpenSSL takes its default CA file from this variable, so it has to be set before the client
  // connects.
  setenv("SSL_CERT_FILE", files.ca_file.c_str(), 1);

  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return 1;
  // The fork comes before this process creates its io_context and second thread, neither of which
  // would work properly in a forked copy.
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    // _Exit skips exit handlers and the flushing of stdio buffers inherited from the parent; the
    // certificate directory is left for the parent to remove.
    std::_Exit(serve(files, count, pipe_ends[1]));
  }
  // With the parent's copy of the write end closed, the read below returns 0 instead of blocking
  // if the child ends without sending a port.
  close(pipe_ends[1]);
  std::uint16_t port = 0;
  if (read(pipe_ends[0], &port, sizeof port) != sizeof port) return 1;

  asio::io_context io;
  auto shutdown = std::make_shared<kavrel_core::ShutdownSignal>(io.get_executor());
  auto channel = kavrel_core::make_alert_channel(io.get_executor());
  const auto started = std::chrono::steady_clock::now();
  std::size_t rows = 0;
  long warm_kib = 0;
  constexpr std::size_t warm_up = 10000;
  fmt::print("messages  rss_kib\n");
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto item = co_await channel->async_receive(asio::use_awaitable);
          if (!item) co_return;
          if (!std::holds_alternative<kavrel_core::Row>(*item)) continue;
          ++rows;
          // The baseline is taken after 10000 rows so that start-up allocations don't count as
          // growth. In a shorter run it stays 0.
          if (rows == warm_up) warm_kib = resident_kib();
          if (rows % 20000 == 0 || rows == warm_up) fmt::print("{:8}  {}\n", rows, resident_kib());
          if (rows == count) shutdown->set();
        }
      },
      asio::detached);
  // Two threads run the io_context, so the strand keeps the consumer's own steps from overlapping.
  asio::co_spawn(asio::make_strand(io),
                 kavrel_core::QuicConsumer(fmt::format("quic://127.0.0.1:{}", port), std::nullopt)
                     .run(kavrel_core::EventSender(channel), shutdown),
                 asio::detached);
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long final_kib = resident_kib();
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(directory);

  fmt::print("rows {} of {} in {:.1f} s ({:.0f}/s)\n", rows, count, seconds, rows / seconds);
  // Growth is spread over the rows after the baseline: 1900 KiB over 190000 rows is 10.24 bytes
  // per message. At or below 10000 rows the last figure is 0.0, which also avoids dividing by
  // zero.
  fmt::print("client RSS after {} rows: {} KiB; after {}: {} KiB; growth {} KiB ({:.2f} bytes per message)\n", warm_up,
             warm_kib, rows, final_kib, final_kib - warm_kib,
             rows > warm_up ? (final_kib - warm_kib) * 1024.0 / static_cast<double>(rows - warm_up) : 0.0);
  return rows == count ? 0 : 1;
}
