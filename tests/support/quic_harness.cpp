/*
 * Runs an alert server and, on request, the consumer under test on one io_context served by two
 * threads. The constructor makes the certificates, points SSL_CERT_FILE at their authority and
 * starts the server, so url() is usable at once. The consumer exists only after run_consumer(),
 * and the waiting methods that concern it return false before then.
 */
#include "quic_harness.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

#include "quic/url.hpp"
#include "quic_consumer.hpp"

namespace kavrel_test {

namespace asio = boost::asio;

QuicHarness::QuicHarness(Options options)
    : certificates_(make_test_certificates(directory_.path(), "kavrel test authority", options.certificate_for_addresses)) {
  setenv("SSL_CERT_FILE", certificates_.ca_file.c_str(), 1);
  // Port 0 lets the system pick a free port, which url() reads back from the server.
  kavrel_core::quic::AlertServerOptions server_options{
      asio::ip::udp::endpoint(asio::ip::make_address(options.bind_address), 0), certificates_.certificate_file,
      certificates_.key_file, options.server_key, options.idle_timeout};
  auto server = kavrel_core::quic::AlertServer::start(io_.get_executor(), std::move(server_options));
  if (!server) throw std::runtime_error(server.error());
  server_ = std::move(*server);
  // Two threads, so that a task that strays from its strand shows up as a race.
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

QuicHarness::~QuicHarness() {
  // The source needs the threads still running in order to finish, so it goes first. The
  // io_context is not stopped, so the joins return once its work has run out.
  source_.reset();  // stops the source and waits for it
  server_->stop();
  server_.reset();
  for (auto& thread : threads_) thread.join();
  unsetenv("SSL_CERT_FILE");
}

std::string QuicHarness::url() const { return "quic://" + kavrel_core::format_address(server_->local_endpoint()); }

void QuicHarness::run_consumer(const std::string& url, std::optional<std::string> api_key) {
  source_.emplace(io_.get_executor(), kavrel_core::QuicConsumer(url, std::move(api_key)), shut_down_first_);
}

void QuicHarness::shut_down() {
  // Before there is a source the request is only remembered, and run_consumer() passes it on.
  if (source_) source_->shut_down();
  else shut_down_first_ = true;
}

bool QuicHarness::wait_finished(std::chrono::milliseconds timeout) { return source_ && source_->finished(timeout); }

bool QuicHarness::wait_authenticated(std::chrono::milliseconds timeout) {
  return server_->wait_for([](const auto& records) { return !records.empty() && records.back().authenticated; }, timeout);
}

}  // namespace kavrel_test
