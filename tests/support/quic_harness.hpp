#pragma once
// The QUIC alert source against the in-process alert service on loopback: a test
// authority given to the source through SSL_CERT_FILE, the service's records, and
// the source's events and log lines collected for assertions.
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "alert_channel.hpp"
#include "log/log.hpp"
#include "quic/alert_server.hpp"
#include "shutdown_signal.hpp"
#include "temp_dir.hpp"
#include "test_certificates.hpp"

namespace kavrel_test {

using namespace std::chrono_literals;

struct LogLine {
  quorvane_common::log::Level level;
  std::string target;
  std::string message;
};

class QuicHarness {
 public:
  struct Options {
    std::optional<std::string> server_key;  // the key the service demands, if any
    std::string bind_address = "127.0.0.1";
    bool certificate_for_addresses = true;  // else the certificate names only "localhost"
    std::optional<std::chrono::nanoseconds> idle_timeout;  // the service's, when not the usual one
  };
  QuicHarness() : QuicHarness(Options{}) {}
  explicit QuicHarness(Options options);
  ~QuicHarness();

  kavrel_core::quic::AlertServer& server() { return *server_; }
  // "quic://127.0.0.1:<port>" (or the bracketed IPv6 form).
  std::string url() const;
  const TempDir& directory() const { return directory_; }

  // Starts the source's task; it runs until the signal is raised.
  void run_consumer(const std::string& url, std::optional<std::string> api_key);
  void shut_down() { shutdown_->set(); }
  bool wait_finished(std::chrono::milliseconds timeout = 10s);

  // Waits for the service's first client to be authenticated.
  bool wait_authenticated(std::chrono::milliseconds timeout = 10s);

  std::vector<kavrel_core::ConsumerEvent> events() const;
  template <class Event>
  std::size_t count() const {
    const auto all = events();
    return std::count_if(all.begin(), all.end(), [](const auto& event) { return std::holds_alternative<Event>(event); });
  }
  bool wait_events(const std::function<bool(const std::vector<kavrel_core::ConsumerEvent>&)>& condition,
                   std::chrono::milliseconds timeout = 10s) const;

  std::vector<LogLine> log() const;
  bool has_line(quorvane_common::log::Level level, std::string_view message) const;
  bool wait_line(quorvane_common::log::Level level, std::string_view message, std::chrono::milliseconds timeout = 10s) const;

 private:
  struct Collected;

  TempDir directory_;
  TestCertificates certificates_;
  std::shared_ptr<Collected> collected_;
  boost::asio::io_context io_;
  std::shared_ptr<kavrel_core::quic::AlertServer> server_;
  kavrel_core::ShutdownHandle shutdown_;
  std::vector<std::thread> threads_;
  bool started_ = false;
};

}  // namespace kavrel_test
