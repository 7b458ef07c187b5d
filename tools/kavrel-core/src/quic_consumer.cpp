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
#include "blocking_call.hpp"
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
using quorvane_common::Ok;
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

asio::awaitable<Result<Ok>> authenticate(ClientEndpoint& endpoint, const std::optional<std::string>& api_key,
                                         std::int64_t& control) {
  auto opened = endpoint.open_bidi_stream();
  if (!opened) co_return unexpected(fmt::format("Failed to open control stream: {}", opened.error()));
  control = *opened;
  if (!endpoint.write(control, quic_auth_line(api_key))) {
    co_return unexpected(fmt::format("Failed to send auth: {}", endpoint.connection().failure()));
  }
  auto reply = co_await read_reply_line(endpoint, control);
  if (!reply) co_return unexpected(std::move(reply).error());
  if (reply->find("\"ok\"") == std::string::npos) co_return unexpected(fmt::format("QUIC auth failed: {}", *reply));
  co_return Ok{};
}

constexpr MessageLogTexts message_texts{target, "QUIC alert: received NewsContext for {}",
                                        "QUIC alert: status connected={}"};

// One message stream: a 4-byte big-endian length, then that many bytes of JSON.
// Returns shutdown when the signal was set meanwhile; everything else is handled here.
asio::awaitable<Wake> handle_message_stream(ClientEndpoint& endpoint, std::int64_t stream, std::int64_t control,
                                            const EventSender& events, ShutdownSignal& shutdown) {
  std::array<char, 4> header{};
  if (auto wake = co_await endpoint.read_exact(stream, header, &shutdown); wake != Wake::ready) {
    endpoint.drop(stream);
    co_return wake == Wake::shutdown ? Wake::shutdown : Wake::ready;
  }
  std::uint32_t length = 0;
  for (const char byte : header) length = (length << 8) | static_cast<unsigned char>(byte);
  if (length > max_payload) {
    log::warn(target, "QUIC alert: payload too large: {} bytes", length);
    endpoint.drop(stream);
    co_return Wake::ready;
  }
  std::string payload(length, '\0');
  const auto wake = co_await endpoint.read_exact(stream, payload, &shutdown);
  // Anything after the payload is not read.
  endpoint.drop(stream);
  if (wake != Wake::ready) co_return wake == Wake::shutdown ? Wake::shutdown : Wake::ready;

  if (auto bad = quic::utf8_error(payload)) {
    log::debug(target, "QUIC alert: invalid UTF-8: {}", *bad);
    co_return Wake::ready;
  }
  auto message = alerts::decode_server_message(payload);
  if (!message) {
    log::warn(target, "QUIC alert: failed to parse message: {} - {}", message.error(), payload);
    co_return Wake::ready;
  }
  // A failed pong write shows up as a failure of the connection soon enough.
  if (!forward(std::move(*message), events, message_texts)) (void)endpoint.write(control, std::string(pong_line));
  co_return Wake::ready;
}

}  // namespace

std::string quic_auth_line(const std::optional<std::string>& api_key) {
  std::string line = R"({"action":"auth","api_key":)";
  quorvane_common::json::write_string(line, api_key.value_or(""));
  line += "}\n";
  return line;
}

asio::awaitable<Result<Ok>> QuicConsumer::connect_and_consume(const EventSender& events, ShutdownSignal& shutdown) {
  // The system resolver blocks; the screen and the keys must not wait for it.
  auto resolve = [url = url_] { return resolve_quic_url(url); };
  auto quic_target = co_await run_blocking(std::move(resolve));
  if (!quic_target) co_return unexpected(std::move(quic_target).error());
  auto credentials = quic::client_credentials();
  if (!credentials) co_return unexpected(std::move(credentials).error());
  auto endpoint = ClientEndpoint::open(co_await asio::this_coro::executor, quic_target->address, quic_target->host,
                                       credentials->get());
  if (!endpoint) co_return unexpected(std::move(endpoint).error());
  auto& quic = **endpoint;

  // A shutdown abandons the handshake at once, without a word.
  switch (co_await quic.handshake(shutdown)) {
    case Wake::shutdown: co_return Ok{};
    case Wake::failed: co_return unexpected(quic.failure());
    case Wake::ready: break;
  }
  log::info(target, "QUIC alerts: connected to {}", format_address(quic_target->address));

  std::int64_t control = -1;
  if (auto authenticated = co_await authenticate(quic, api_key_, control); !authenticated) {
    co_return unexpected(std::move(authenticated).error());
  }
  log::info(target, "QUIC alerts: authenticated");
  // A quiet market must not cost the connection; until the server has accepted
  // us, its silence still ends the attempt after the idle timeout.
  quic.connection().keep_alive();
  events.send(Connected{});

  for (;;) {
    std::int64_t stream = -1;
    auto wake = co_await quic.accept_uni_stream(stream, shutdown);
    if (wake == Wake::ready) wake = co_await handle_message_stream(quic, stream, control, events, shutdown);
    if (wake == Wake::shutdown) {
      log::info(target, "QUIC alerts: shutdown signal");
      quic.close(0, "shutdown");
      co_return Ok{};
    }
    if (wake == Wake::failed) {
      log::error(target, "QUIC alert: uni stream accept error: {}", quic.failure());
      co_return unexpected(fmt::format("QUIC uni stream error: {}", quic.failure()));
    }
  }
}

asio::awaitable<void> QuicConsumer::run(EventSender events, ShutdownHandle shutdown) && {
  return run_source(std::move(*this), std::move(events), std::move(shutdown));
}

asio::awaitable<AttemptEnd> QuicConsumer::attempt(const EventSender& events, ShutdownSignal& shutdown) {
  auto result = co_await connect_and_consume(events, shutdown);
  if (result) co_return AttemptEnd::ShutDown;
  log::error(target, "QUIC alert error: {}", result.error());
  co_return AttemptEnd::Lost;
}

asio::awaitable<void> QuicConsumer::run_source(QuicConsumer self, EventSender events, ShutdownHandle shutdown) {
  const Attempt attempt = [&] { return self.attempt(events, *shutdown); };
  const ReconnectTexts texts{target, "Shutdown requested, stopping QUIC alert consumer",
                             "Reconnecting to QUIC alerts..."};
  co_await reconnect_loop(attempt, events, *shutdown, texts);
}

}  // namespace kavrel_core
