#pragma once
// The QUIC alert source against the in-process alert service on loopback: a test
// authority given to the source through SSL_CERT_FILE, the service's records, and
// the source's run (its events) and the log lines collected for assertions.
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "captured_log.hpp"
#include "quic/alert_server.hpp"
#include "source_run.hpp"
#include "temp_dir.hpp"
#include "test_certificates.hpp"

namespace kavrel_test {

using namespace std::chrono_literals;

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
  // Raises the source's shutdown signal, even before it has started.
  void shut_down();
  bool wait_finished(std::chrono::milliseconds timeout = 10s);

  // Waits for the service's first client to be authenticated.
  bool wait_authenticated(std::chrono::milliseconds timeout = 10s);

  // The source's events so far (none before it starts).
  std::vector<kavrel_core::ConsumerEvent> events() const {
    return source_ ? source_->events() : std::vector<kavrel_core::ConsumerEvent>{};
  }
  template <class Event>
  std::size_t count() const {
    return source_ ? source_->count<Event>() : 0;
  }
  bool wait_events(const std::function<bool(const std::vector<kavrel_core::ConsumerEvent>&)>& condition,
                   std::chrono::milliseconds timeout = 10s) const {
    return source_ && source_->wait_events(condition, timeout);
  }

  std::vector<LogLine> log() const { return log_.lines(); }
  bool has_line(quorvane_common::log::Level level, const std::string& message) const {
    return log_.contains(level, message);
  }
  bool wait_line(quorvane_common::log::Level level, const std::string& message,
                 std::chrono::milliseconds timeout = 10s) const {
    return log_.wait_for(level, message, timeout);
  }

 private:
  CapturedLog log_{quorvane_common::log::Level::Trace};
  TempDir directory_;
  TestCertificates certificates_;
  boost::asio::io_context io_;
  std::shared_ptr<kavrel_core::quic::AlertServer> server_;
  std::vector<std::thread> threads_;
  std::optional<SourceRun> source_;
  bool shut_down_first_ = false;
};

}  // namespace kavrel_test
