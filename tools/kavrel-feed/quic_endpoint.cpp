#include "quic_endpoint.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <map>

#include "quic/alert_server.hpp"

namespace kavrel_feed {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using kavrel_core::quic::AlertServer;
using kavrel_core::quic::ClientId;
using kavrel_core::quic::frame_message;
using namespace std::chrono_literals;

// Messages handed to the server and not yet on a stream of their own, at most.
constexpr std::uint64_t backlog_limit = 256;
constexpr std::string_view text_ping = R"({"type":"Ping"})";

}  // namespace

struct QuicEndpoint::Impl : std::enable_shared_from_this<Impl> {
  // One client's feed; lives on the server's strand.
  struct Feed {
    explicit Feed(const asio::any_io_executor& executor) : wake(executor) {}
    asio::steady_timer wake;
    std::uint64_t handed = 0;  // messages given to the server
    std::uint64_t opened = 0;  // of them, on a stream
    bool gone = false;
  };

  Impl(QuicEndpointOptions o, SourceFactory s, FeedLog& l) : options(std::move(o)), sources(std::move(s)), log(l) {}

  void authenticated(ClientId client) {
    auto feed = std::make_shared<Feed>(server->executor());
    feeds[client] = feed;
    log.write("quic conn {}: authenticated", client);
    asio::co_spawn(server->executor(), run(shared_from_this(), client, feed), asio::detached);
  }

  void streams_opened(ClientId client, std::size_t count) {
    if (auto found = feeds.find(client); found != feeds.end()) {
      found->second->opened += count;
      found->second->wake.cancel();
    }
  }

  void gone(ClientId client) {
    log.write("quic conn {}: closed", client);
    if (auto found = feeds.find(client); found != feeds.end()) {
      found->second->gone = true;
      found->second->wake.cancel();
      feeds.erase(found);
    }
  }

  static bool every(const std::optional<std::uint64_t>& period, std::uint64_t sent) {
    return period && *period > 0 && sent % *period == 0;
  }

  // Returns how many extra streams it handed to the server.
  std::uint64_t apply_controls(ClientId client, std::uint64_t sent) {
    std::uint64_t extra = 0;
    if (every(options.oversized_every, sent)) {
      ++extra;
      // The announced length is above the client's limit; a few bytes follow that it must not read.
      server->send_stream(client, std::string("\x00\x0f\x42\x41", 4) + std::string(64, 'x'));
      log.write("quic conn {}: sent a stream announcing 1000001 bytes", client);
    }
    if (every(options.doubled_every, sent)) {
      ++extra;
      const std::string status = R"({"type":"Status","data":{"connected":true}})";
      server->send_stream(client, frame_message(status) + frame_message(status));
      log.write("quic conn {}: sent two messages on one stream", client);
    }
    return extra;
  }

  static asio::awaitable<void> run(std::shared_ptr<Impl> self, ClientId client, std::shared_ptr<Feed> feed) {
    auto source = self->sources();
    const auto& options = self->options;
    auto last_message = Clock::now();
    auto next_ping = last_message + options.ping_every.value_or(0ms);
    std::uint64_t sent = 0;
    auto pending = source->next();
    for (;;) {
      if (options.count && sent >= *options.count) pending.reset();
      const double seconds = pending && options.rate > 0 ? pending->spacing / options.rate : 0.0;
      const auto message_due = last_message + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
      auto due = Clock::time_point::max();
      // A message waits while the client is behind by more than the backlog limit.
      if (pending && feed->handed - feed->opened < backlog_limit) due = message_due;
      if (options.ping_every) due = std::min(due, next_ping);
      if (due > Clock::now()) {
        feed->wake.expires_at(due);
        co_await feed->wake.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (feed->gone) co_return;
      const auto now = Clock::now();
      if (options.ping_every && now >= next_ping) {
        next_ping += *options.ping_every;
        self->server->send_message(client, std::string(text_ping));
        ++feed->handed;
        self->log.write("quic conn {}: sent Ping", client);
      }
      if (pending && now >= message_due && feed->handed - feed->opened < backlog_limit) {
        last_message = std::max(message_due, last_message);
        stamp_now(*pending);
        self->server->send_message(client, std::move(pending->server_message));
        ++feed->handed;
        ++sent;
        if (self->log.verbose()) self->log.write("quic conn {}: sent #{} {}", client, sent, pending->summary);
        feed->handed += self->apply_controls(client, sent);
        pending = source->next();
        if (!pending) self->log.write("quic conn {}: source exhausted after {} messages", client, sent);
      }
    }
  }

  QuicEndpointOptions options;
  SourceFactory sources;
  FeedLog& log;
  std::shared_ptr<AlertServer> server;
  std::map<ClientId, std::shared_ptr<Feed>> feeds;
};

quorvane_common::Result<std::unique_ptr<QuicEndpoint>> QuicEndpoint::open(asio::io_context& io,
                                                                          QuicEndpointOptions options,
                                                                          SourceFactory sources, FeedLog& log) {
  boost::system::error_code error;
  const auto address = asio::ip::make_address(options.address, error);
  if (error) return quorvane_common::unexpected(fmt::format("Invalid address '{}': {}", options.address, error.message()));
  auto impl = std::make_shared<Impl>(options, std::move(sources), log);
  std::weak_ptr<Impl> weak = impl;
  kavrel_core::quic::AlertServerOptions server_options{
      asio::ip::udp::endpoint(address, options.port), options.certificate_file, options.key_file, options.api_key};
  server_options.on_authenticated = [weak](ClientId client) {
    if (auto impl = weak.lock()) impl->authenticated(client);
  };
  server_options.on_streams_opened = [weak](ClientId client, std::size_t count) {
    if (auto impl = weak.lock()) impl->streams_opened(client, count);
  };
  server_options.on_gone = [weak](ClientId client) {
    if (auto impl = weak.lock()) impl->gone(client);
  };
  server_options.on_client_line = [weak](ClientId client, std::string_view line) {
    auto impl = weak.lock();
    if (!impl) return;
    if (line == R"({"action":"pong"})") {
      impl->log.write("quic conn {}: received pong", client);
    } else {
      impl->log.write("quic conn {}: received {}", client, line);
    }
  };
  auto server = AlertServer::start(io.get_executor(), std::move(server_options));
  if (!server) return quorvane_common::unexpected(std::move(server).error());
  impl->server = std::move(*server);
  impl->server->set_behaviour({options.auth_reply, options.finish_after_reply, !options.silent_auth, options.close_after});
  return std::unique_ptr<QuicEndpoint>(new QuicEndpoint(std::move(impl)));
}

QuicEndpoint::QuicEndpoint(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

QuicEndpoint::~QuicEndpoint() { impl_->server->stop(); }

asio::ip::udp::endpoint QuicEndpoint::local_endpoint() const { return impl_->server->local_endpoint(); }

}  // namespace kavrel_feed
