#include "quic_consumer.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <array>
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

// Reads the reply line one byte at a time, so nothing after its line feed is consumed.
asio::awaitable<Result<std::string>> read_reply_line(ClientEndpoint& endpoint, std::int64_t stream) {
  std::string line;
  line.reserve(reply_capacity);
  for (;;) {
    char byte = 0;
    if (co_await endpoint.read_byte(stream, byte) != Wake::ready) {
      co_return unexpected(fmt::format("read_line failed: {}", endpoint.failure()));
    }
    if (byte == '\n') break;
    if (line.size() == max_reply_line) co_return unexpected(std::string("Response too large"));
    line += byte;
  }
  if (auto bad = quic::utf8_error(line)) co_return unexpected(fmt::format("Auth reply is not valid UTF-8: {}", *bad));
  co_return line;
}

// Opens the control stream, sends the key and judges the reply: the control stream once accepted.
asio::awaitable<Result<std::int64_t>> authenticate(ClientEndpoint& endpoint, const std::optional<std::string>& api_key) {
  auto control = endpoint.open_bidi_stream();
  if (!control) co_return unexpected(fmt::format("Failed to open control stream: {}", control.error()));
  if (!endpoint.write(*control, quic_auth_line(api_key))) {
    co_return unexpected(fmt::format("Failed to send auth: {}", endpoint.connection().failure()));
  }
  auto reply = co_await read_reply_line(endpoint, *control);
  if (!reply) co_return unexpected(std::move(reply).error());
  if (reply->find("\"ok\"") == std::string::npos) co_return unexpected(fmt::format("QUIC auth failed: {}", *reply));
  co_return *control;
}

constexpr MessageLogTexts message_texts{target, "QUIC alert: received NewsContext for {}",
                                        "QUIC alert: status connected={}"};

// One message stream: a 4-byte big-endian length, then that many bytes of JSON.
// Whatever goes wrong with one stream is handled here; the next one follows.
asio::awaitable<void> handle_message_stream(ClientEndpoint& endpoint, std::int64_t stream, std::int64_t control,
                                            const EventSender& events) {
  std::array<char, 4> header{};
  if (co_await endpoint.read_exact(stream, header) != Wake::ready) {
    endpoint.drop(stream);
    co_return;
  }
  std::uint32_t length = 0;
  for (const char byte : header) length = (length << 8) | static_cast<unsigned char>(byte);
  if (length > max_payload) {
    log::warn(target, "QUIC alert: payload too large: {} bytes", length);
    endpoint.drop(stream);
    co_return;
  }
  std::string payload(length, '\0');
  const auto wake = co_await endpoint.read_exact(stream, payload);
  // Anything after the payload is not read.
  endpoint.drop(stream);
  if (wake != Wake::ready) co_return;

  if (auto bad = quic::utf8_error(payload)) {
    log::debug(target, "QUIC alert: invalid UTF-8: {}", *bad);
    co_return;
  }
  auto message = alerts::decode_server_message(payload);
  if (!message) {
    log::warn(target, "QUIC alert: failed to parse message: {} - {}", message.error(), payload);
    co_return;
  }
  // A failed pong write shows up as a failure of the connection soon enough.
  if (!forward(std::move(*message), events, message_texts)) (void)endpoint.write(control, std::string(pong_line));
}

// Handles the server's message streams one after another until the connection
// fails: why it failed.
asio::awaitable<std::string> receive_messages(ClientEndpoint& endpoint, std::int64_t control,
                                              const EventSender& events) {
  for (;;) {
    std::int64_t stream = -1;
    if (co_await endpoint.accept_uni_stream(stream) != Wake::ready) {
      log::error(target, "QUIC alert: uni stream accept error: {}", endpoint.failure());
      co_return fmt::format("QUIC uni stream error: {}", endpoint.failure());
    }
    co_await handle_message_stream(endpoint, stream, control, events);
  }
}

// The server's address: the URL's own, or the first one its host name has.
asio::awaitable<Result<QuicTarget>> find_server(const std::string& url) {
  auto parsed = parse_quic_url(url);
  if (!parsed) co_return unexpected(std::move(parsed).error());
  if (parsed->address) co_return QuicTarget{*parsed->address, parsed->host};
  const auto found = co_await look_up(parsed->host, parsed->port, SocketKind::datagram);
  co_return first_address(*parsed, found);
}

AttemptEnd lost(std::string_view why) {
  log::error(target, "QUIC alert error: {}", why);
  return AttemptEnd::Lost;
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
  if (!server) co_return AttemptEnd::ShutDown;
  if (!*server) co_return lost(server->error());
  auto credentials = quic::client_credentials();
  if (!credentials) co_return lost(credentials.error());
  auto endpoint = ClientEndpoint::open(co_await asio::this_coro::executor, (*server)->address, (*server)->host,
                                       credentials->get());
  if (!endpoint) co_return lost(endpoint.error());
  auto& quic = **endpoint;

  auto handshake = co_await unless_shutdown(quic.handshake(), shutdown);
  if (!handshake) co_return AttemptEnd::ShutDown;
  if (*handshake == Wake::failed) co_return lost(quic.failure());
  log::info(target, "QUIC alerts: connected to {}", format_address((*server)->address));

  // From here on the server hears of a shutdown.
  auto stop = [&quic] {
    log::info(target, "QUIC alerts: shutdown signal");
    quic.close(0, "shutdown");
    return AttemptEnd::ShutDown;
  };
  auto control = co_await unless_shutdown(authenticate(quic, api_key_), shutdown);
  if (!control) co_return stop();
  if (!*control) co_return lost(control->error());
  log::info(target, "QUIC alerts: authenticated");
  // A quiet market must not cost the connection; until the server has accepted
  // us, its silence still ends the attempt after the idle timeout.
  quic.connection().keep_alive();
  events.send(Connected{});

  auto failure = co_await unless_shutdown(receive_messages(quic, **control, events), shutdown);
  if (!failure) co_return stop();
  co_return lost(*failure);
}

asio::awaitable<void> QuicConsumer::run(EventSender events, ShutdownHandle shutdown) && {
  return run_source(std::move(*this), std::move(events), std::move(shutdown));
}

asio::awaitable<void> QuicConsumer::run_source(QuicConsumer self, EventSender events, ShutdownHandle shutdown) {
  const Attempt attempt = [&] { return self.connect_and_consume(events, *shutdown); };
  const ReconnectTexts texts{target, "Shutdown requested, stopping QUIC alert consumer",
                             "Reconnecting to QUIC alerts..."};
  co_await reconnect_loop(attempt, events, *shutdown, texts);
}

}  // namespace kavrel_core
