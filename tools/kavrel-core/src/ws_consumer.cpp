#include "ws_consumer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <string>

#include "alerts/decode.hpp"
#include "log/log.hpp"
#include "reconnect_loop.hpp"
#include "server_message_events.hpp"
#include "url_text.hpp"
#include "ws_connection.hpp"
#include "ws_url.hpp"

namespace kavrel_core {
namespace {

namespace asio = boost::asio;
namespace logging = quorvane_common::log;
namespace alerts = quorvane_common::alerts;
using asio::awaitable;
using asio::use_awaitable;

constexpr std::string_view log_target = "kavrel_core::ws_consumer";
constexpr std::string_view text_pong = R"({"type":"Pong"})";

constexpr MessageLogTexts message_texts{log_target, "Received NewsContext for {}", "Received status: connected={}"};

awaitable<void> handle_text(const std::string& text, WsConnection& connection, const EventSender& events) {
  auto message = alerts::decode_server_message(text);
  if (!message) {
    logging::warn(log_target, "Failed to parse WebSocket message: {} - {}", message.error(), text);
  } else if (!forward(std::move(*message), events, message_texts)) {
    logging::info(log_target, "Received app-level ping, sending text pong");
    co_await connection.send_text(text_pong);
  }
}

// Reads until the connection ends: why it ended.
awaitable<SourceFailure> read_frames(WsConnection& connection, const EventSender& events,
                                     std::optional<std::chrono::seconds> stale_after) {
  for (;;) {
    WsFrame frame = co_await connection.read();
    switch (frame.kind) {
      case WsFrame::Kind::Text:
        co_await handle_text(frame.payload, connection, events);
        break;
      case WsFrame::Kind::Binary:
        logging::debug(log_target, "Received binary message (ignored)");
        break;
      case WsFrame::Kind::Closed:
        logging::info(log_target, "Alert WS: received Close frame from server: {}", frame.payload);
        co_return SourceFailure{.what = "Connection closed by server"};
      case WsFrame::Kind::Failed:
        co_return SourceFailure{.what = "WebSocket receive error", .detail = std::move(frame.payload)};
      case WsFrame::Kind::Ended:
        co_return SourceFailure{.what = "WebSocket stream ended"};
      case WsFrame::Kind::Silent:
        co_return silence_failure(*stale_after + probe_wait);
    }
  }
}

// With the silence watch asked for, a server that takes the connection and then
// says nothing (a hung process: its kernel still accepts) is given up as silent
// after the same time as an open connection, not waited on without end.
awaitable<WsConnection::Opening> open_within(WsUrl url, std::optional<std::chrono::seconds> stale_after) {
  if (!stale_after) co_return co_await WsConnection::open(std::move(url));
  const auto limit = *stale_after + probe_wait;
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  auto [order, exception, opening, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, WsConnection::open(std::move(url)), asio::deferred),
          timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), use_awaitable);
  if (order[0] == 1) co_return WsConnection::Opening{.failure = silence_failure(limit)};
  if (exception) std::rethrow_exception(exception);
  co_return std::move(opening);
}

void log_closing() { logging::info(log_target, "Shutdown signal received, closing WebSocket"); }

// One connection from opening to end.
awaitable<AttemptEnd> connect_and_consume(const std::string& url, std::optional<std::chrono::seconds> stale_after,
                                          const EventSender& events, ShutdownSignal& shutdown) {
  logging::info(log_target, "Connecting to WebSocket: {}", mask_api_key(url));
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return SourceFailure{.what = std::move(parsed).error()};

  auto opening = co_await unless_shutdown(open_within(std::move(*parsed), stale_after), shutdown);
  if (!opening) {
    log_closing();
    co_return ShutDown{};
  }
  if (!opening->connection) co_return std::move(opening->failure);

  auto& connection = *opening->connection;
  const bool keepalive = connection.enable_tcp_keepalive();
  logging::info(log_target, "WebSocket connected (status: {}, TCP keepalive: {})", connection.handshake_status(),
                keepalive ? "enabled" : "unavailable");
  if (stale_after) connection.watch_silence(*stale_after, probe_wait);
  events.send(Connected{});

  // The server hears of a shutdown through a Close frame, sent while the read in
  // flight goes on; that read then ends.
  auto goodbye = [&connection]() -> awaitable<void> {
    log_closing();
    co_await connection.close();
  };
  auto ended = co_await unless_shutdown(read_frames(connection, events, stale_after), shutdown, goodbye);
  if (!ended) co_return ShutDown{};
  co_return std::move(*ended);
}

awaitable<void> run_source(std::string url, std::optional<std::chrono::seconds> stale_after, EventSender events,
                           ShutdownHandle shutdown) {
  const Attempt attempt = [&] { return connect_and_consume(url, stale_after, events, *shutdown); };
  const ReconnectTexts texts{log_target, "Shutdown requested, stopping WebSocket consumer",
                             "Reconnecting to WebSocket...", "WebSocket error: {}"};
  co_await reconnect_loop(attempt, events, *shutdown, texts);
}

}  // namespace

// Not a coroutine itself: the URL moves into the coroutine's own frame now, so the
// consumer object may be gone before the coroutine first runs.
awaitable<void> WsConsumer::run(EventSender events, ShutdownHandle shutdown) && {
  return run_source(std::move(url_), stale_after_, std::move(events), std::move(shutdown));
}

}  // namespace kavrel_core
