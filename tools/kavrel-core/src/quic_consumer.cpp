#include "quic_consumer.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <variant>

#include "alerts/decode.hpp"
#include "name_lookup.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "reconnect_loop.hpp"
#include "server_message_events.hpp"
#include "quic/client_endpoint.hpp"
#include "quic/tls.hpp"
#include "quic/url.hpp"
#include "quic/utf8.hpp"

namespace kavrel_core {
namespace {

namespace asio = boost::asio;
namespace log = quorvane_common::log;
namespace alerts = quorvane_common::alerts;
using quic::ClientEndpoint;
using quic::Wake;
using quorvane_common::Result;
using quorvane_common::unexpected;

constexpr std::string_view target = "kavrel_core::quic_consumer";
constexpr std::size_t max_reply_line = 4096;
constexpr std::size_t reply_capacity = 256;
constexpr std::uint32_t max_payload = 1'000'000;
constexpr std::string_view pong_line = "{\"action\":\"pong\"}\n";

template <class T>
using Attempted = Result<T, SourceFailure>;

// Reads the reply line one byte at a time, so nothing after its line feed is consumed.
asio::awaitable<Attempted<std::string>> read_reply_line(ClientEndpoint& endpoint, std::int64_t stream) {
  std::string line;
  line.reserve(reply_capacity);
  for (;;) {
    char byte = 0;
    if (co_await endpoint.read_byte(stream, byte) != Wake::ready) {
      co_return unexpected(SourceFailure{.what = "read_line failed", .detail = endpoint.failure()});
    }
    if (byte == '\n') break;
    if (line.size() == max_reply_line) co_return unexpected(SourceFailure{.what = "Response too large"});
    line += byte;
  }
  if (auto bad = quic::utf8_error(line)) {
    co_return unexpected(SourceFailure{.what = "Auth reply is not valid UTF-8", .detail = std::move(*bad)});
  }
  co_return line;
}

// Opens the control stream, sends the key and judges the reply: the control stream once accepted.
asio::awaitable<Attempted<std::int64_t>> authenticate(ClientEndpoint& endpoint,
                                                      const std::optional<std::string>& api_key) {
  auto control = endpoint.open_bidi_stream();
  if (!control) {
    co_return unexpected(SourceFailure{.what = "Failed to open control stream", .detail = std::move(control).error()});
  }
  if (!endpoint.write(*control, quic_auth_line(api_key))) {
    co_return unexpected(SourceFailure{.what = "Failed to send auth", .detail = endpoint.connection().failure()});
  }
  auto reply = co_await read_reply_line(endpoint, *control);
  if (!reply) co_return unexpected(std::move(reply).error());
  if (reply->find("\"ok\"") == std::string::npos) {
    co_return unexpected(
        SourceFailure{.what = "QUIC auth failed", .detail = std::move(*reply), .cause = SourceFailure::Cause::AuthRefused});
  }
  co_return *control;
}

// Why the connection failed, as the endpoint saw it.
SourceFailure connection_failure(const ClientEndpoint& endpoint) {
  using Cause = SourceFailure::Cause;
  if (const auto silent = endpoint.silence()) {
    return silence_failure(std::chrono::round<std::chrono::seconds>(*silent));
  }
  const Cause cause = endpoint.refused()                           ? Cause::Refused
                      : endpoint.connection().certificate_refused() ? Cause::Certificate
                                                                    : Cause::Other;
  return {.what = endpoint.failure(), .cause = cause};
}

constexpr MessageLogTexts message_texts{target, "QUIC alert: received NewsContext for {}",
                                        "QUIC alert: status connected={}"};

// One message: its JSON, whatever goes wrong with it handled here; the next one follows.
void handle_message(const std::string& payload, ClientEndpoint& endpoint, std::int64_t control,
                    const EventSender& events) {
  if (auto bad = quic::utf8_error(payload)) {
    log::debug(target, "QUIC alert: invalid UTF-8: {}", *bad);
    return;
  }
  auto message = alerts::decode_server_message(payload);
  if (!message) {
    log::warn(target, "QUIC alert: failed to parse message: {} - {}", message.error(), payload);
    return;
  }
  // A failed pong write shows up as a failure of the connection soon enough.
  if (!forward(std::move(*message), events, message_texts)) (void)endpoint.write(control, std::string(pong_line));
}

// Handles the server's messages, one stream each, one after another until the
// connection fails: why it failed. A stream that breaks off is passed over.
asio::awaitable<SourceFailure> receive_messages(ClientEndpoint& endpoint, std::int64_t control,
                                                const EventSender& events) {
  using Kind = ClientEndpoint::Message::Kind;
  for (;;) {
    const auto message = co_await endpoint.next_message(max_payload);
    switch (message.kind) {
      case Kind::Whole:
        handle_message(message.payload, endpoint, control, events);
        break;
      case Kind::TooLarge:
        log::warn(target, "QUIC alert: payload too large: {} bytes", message.length);
        break;
      case Kind::Broken:
        break;
      case Kind::Failed:
        if (endpoint.silence()) co_return connection_failure(endpoint);
        log::error(target, "QUIC alert: uni stream accept error: {}", endpoint.failure());
        co_return SourceFailure{.what = "QUIC uni stream error", .detail = endpoint.failure()};
    }
  }
}

// The server's address: the URL's own, or the first one its host name has.
asio::awaitable<Attempted<QuicTarget>> find_server(const std::string& url) {
  auto parsed = parse_quic_url(url);
  if (!parsed) co_return unexpected(SourceFailure{.what = std::move(parsed).error()});
  if (parsed->address) co_return QuicTarget{*parsed->address, parsed->host};
  const auto found = co_await look_up(parsed->host, parsed->port, SocketKind::datagram);
  auto server = first_address(*parsed, found);
  if (server) co_return std::move(*server);
  const bool unknown = found ? found->empty() : found.error().error == asio::error::host_not_found;
  co_return unexpected(SourceFailure{.what = std::move(server).error(),
                                     .cause = unknown ? SourceFailure::Cause::NameNotFound : SourceFailure::Cause::Other});
}

}  // namespace

std::string quic_auth_line(const std::optional<std::string>& api_key) {
  std::string line = R"({"action":"auth","api_key":)";
  quorvane_common::json::write_string(line, api_key.value_or(""));
  line += "}\n";
  return line;
}

asio::awaitable<AttemptEnd> QuicConsumer::connect_and_consume(const EventSender& events, ShutdownSignal& shutdown) {
  // A shutdown abandons the lookup and the handshake at once, without a word.
  auto server = co_await unless_shutdown(find_server(url_), shutdown);
  if (!server) co_return ShutDown{};
  if (!*server) co_return std::move(*server).error();
  auto credentials = quic::client_credentials();
  if (!credentials) co_return SourceFailure{.what = std::move(credentials).error()};
  auto endpoint = ClientEndpoint::open(co_await asio::this_coro::executor, (*server)->address, (*server)->host,
                                       credentials->get());
  if (!endpoint) co_return SourceFailure{.what = std::move(endpoint).error()};
  auto& quic = **endpoint;

  auto handshake = co_await unless_shutdown(quic.handshake(), shutdown);
  if (!handshake) co_return ShutDown{};
  if (*handshake == Wake::failed) co_return connection_failure(quic);
  log::info(target, "QUIC alerts: connected to {}", format_address((*server)->address));

  // From here on the server hears of a shutdown.
  auto stop = [&quic] {
    log::info(target, "QUIC alerts: shutdown signal");
    quic.close(0, "shutdown");
    return ShutDown{};
  };
  auto control = co_await unless_shutdown(authenticate(quic, api_key_), shutdown);
  if (!control) co_return stop();
  if (!*control) co_return std::move(*control).error();
  log::info(target, "QUIC alerts: authenticated");
  // A quiet market must not cost the connection; until the server has accepted
  // us, its silence still ends the attempt after the idle timeout.
  quic.connection().keep_alive();
  if (stale_after_) quic.watch_silence(*stale_after_, probe_wait);
  events.send(Connected{});

  auto failure = co_await unless_shutdown(receive_messages(quic, **control, events), shutdown);
  if (!failure) co_return stop();
  co_return std::move(*failure);
}

asio::awaitable<void> QuicConsumer::run(EventSender events, ShutdownHandle shutdown) && {
  return run_source(std::move(*this), std::move(events), std::move(shutdown));
}

asio::awaitable<void> QuicConsumer::run_source(QuicConsumer self, EventSender events, ShutdownHandle shutdown) {
  const Attempt attempt = [&] { return self.connect_and_consume(events, *shutdown); };
  const ReconnectTexts texts{target, "Shutdown requested, stopping QUIC alert consumer",
                             "Reconnecting to QUIC alerts...", "QUIC alert error: {}"};
  co_await reconnect_loop(attempt, events, *shutdown, texts);
}

}  // namespace kavrel_core
