#include "quic_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <stdexcept>

#include "quic/url.hpp"
#include "quic_consumer.hpp"

namespace kavrel_test {

namespace asio = boost::asio;
namespace log = quorvane_common::log;
using kavrel_core::ConsumerEvent;

struct QuicHarness::Collected {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ConsumerEvent> events;
  std::vector<LogLine> lines;
  bool finished = false;

  template <class Condition>
  bool wait(std::chrono::milliseconds timeout, Condition condition) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return condition(); });
  }
  template <class Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

QuicHarness::QuicHarness(Options options)
    : certificates_(make_test_certificates(directory_.path(), "kavrel test authority", options.certificate_for_addresses)),
      collected_(std::make_shared<Collected>()),
      shutdown_(std::make_shared<kavrel_core::ShutdownSignal>(io_.get_executor())) {
  setenv("SSL_CERT_FILE", certificates_.ca_file.c_str(), 1);
  log::install(
      [collected = collected_](log::Level level, std::string_view target, std::string_view message) {
        collected->update([&] { collected->lines.push_back({level, std::string(target), std::string(message)}); });
      },
      log::Level::Trace);
  kavrel_core::quic::AlertServerOptions server_options{
      asio::ip::udp::endpoint(asio::ip::make_address(options.bind_address), 0), certificates_.certificate_file,
      certificates_.key_file, options.server_key, options.idle_timeout};
  auto server = kavrel_core::quic::AlertServer::start(io_.get_executor(), std::move(server_options));
  if (!server) throw std::runtime_error(server.error());
  server_ = std::move(*server);
  // Two threads, as in the program: every task must keep to its strand.
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

QuicHarness::~QuicHarness() {
  shutdown_->set();
  if (started_) wait_finished(30s);
  server_->stop();
  server_.reset();
  for (auto& thread : threads_) thread.join();
  log::install(nullptr, log::Level::Off);
  unsetenv("SSL_CERT_FILE");
}

std::string QuicHarness::url() const { return "quic://" + kavrel_core::format_address(server_->local_endpoint()); }

void QuicHarness::run_consumer(const std::string& url, std::optional<std::string> api_key) {
  started_ = true;
  auto channel = kavrel_core::make_alert_channel(io_.get_executor());
  asio::co_spawn(
      io_,
      [channel, collected = collected_]() -> asio::awaitable<void> {
        for (;;) {
          auto item = co_await channel->async_receive(asio::use_awaitable);
          if (!item) co_return;
          collected->update([&] { collected->events.push_back(std::move(*item)); });
        }
      },
      asio::detached);
  asio::co_spawn(asio::make_strand(io_),
                 kavrel_core::QuicConsumer(url, std::move(api_key)).run(kavrel_core::EventSender(channel), shutdown_),
                 [collected = collected_](std::exception_ptr) { collected->update([&] { collected->finished = true; }); });
}

bool QuicHarness::wait_finished(std::chrono::milliseconds timeout) {
  return collected_->wait(timeout, [&] { return collected_->finished; });
}

bool QuicHarness::wait_authenticated(std::chrono::milliseconds timeout) {
  return server_->wait_for([](const auto& records) { return !records.empty() && records.back().authenticated; }, timeout);
}

std::vector<ConsumerEvent> QuicHarness::events() const {
  std::lock_guard lock(collected_->mutex);
  return collected_->events;
}

bool QuicHarness::wait_events(const std::function<bool(const std::vector<ConsumerEvent>&)>& condition,
                              std::chrono::milliseconds timeout) const {
  return collected_->wait(timeout, [&] { return condition(collected_->events); });
}

std::vector<LogLine> QuicHarness::log() const {
  std::lock_guard lock(collected_->mutex);
  return collected_->lines;
}

bool QuicHarness::has_line(log::Level level, std::string_view message) const {
  std::lock_guard lock(collected_->mutex);
  return std::any_of(collected_->lines.begin(), collected_->lines.end(),
                     [&](const LogLine& line) { return line.level == level && line.message == message; });
}

bool QuicHarness::wait_line(log::Level level, std::string_view message, std::chrono::milliseconds timeout) const {
  return collected_->wait(timeout, [&] {
    return std::any_of(collected_->lines.begin(), collected_->lines.end(),
                       [&](const LogLine& line) { return line.level == level && line.message == message; });
  });
}

}  // namespace kavrel_test
