#include "ws_consumer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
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
using asio::deferred;
using asio::use_awaitable;
using asio::experimental::make_parallel_group;
using asio::experimental::wait_for_one;
using quorvane_common::Ok;
using quorvane_common::Result;
using quorvane_common::unexpected;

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

// Reads until the connection ends, giving why, or the shutdown signal is seen
// (nothing: the optional travels through co_spawn, which needs a default value).
awaitable<std::optional<std::string>> read_frames(WsConnection& connection, const EventSender& events,
                                                  ShutdownSignal& shutdown) {
  for (;;) {
    WsFrame frame = co_await connection.read();
    // The shutdown signal takes precedence over a frame that arrived with it.
    if (shutdown.is_set()) co_return std::nullopt;
    switch (frame.kind) {
      case WsFrame::Kind::Text:
        co_await handle_text(frame.payload, connection, events);
        break;
      case WsFrame::Kind::Binary:
        logging::debug(log_target, "Received binary message (ignored)");
        break;
      case WsFrame::Kind::Closed:
        logging::info(log_target, "Alert WS: received Close frame from server: {}", frame.payload);
        co_return "Connection closed by server";
      case WsFrame::Kind::Failed:
        co_return "WebSocket receive error: " + frame.payload;
      case WsFrame::Kind::Ended:
        co_return "WebSocket stream ended";
    }
  }
}

// Sends the Close frame once the shutdown signal is set, while the read in
// flight goes on; ends quietly when the connection ended first.
awaitable<void> close_on_shutdown(WsConnection& connection, ShutdownSignal& shutdown) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await shutdown.async_wait(asio::as_tuple(use_awaitable));
  if (!shutdown.is_set()) co_return;
  // The goodbye runs to its end even when the reader stops first.
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  logging::info(log_target, "Shutdown signal received, closing WebSocket");
  co_await connection.close();
}

// Receives until the connection ends or the shutdown signal is set. One watcher
// per connection looks after the signal, so a frame costs a read and nothing more.
awaitable<Result<Ok>> receive(WsConnection& connection, const EventSender& events, ShutdownSignal& shutdown) {
  const auto executor = co_await asio::this_coro::executor;
  auto [order, watch_exception, read_exception, failure] =
      co_await make_parallel_group(asio::co_spawn(executor, close_on_shutdown(connection, shutdown), deferred),
                                   asio::co_spawn(executor, read_frames(connection, events, shutdown), deferred))
          .async_wait(wait_for_one(), use_awaitable);
  if (watch_exception) std::rethrow_exception(watch_exception);
  // The reader is cancelled once the watcher has closed the connection.
  if (shutdown.is_set()) co_return Ok{};
  if (read_exception) std::rethrow_exception(read_exception);
  if (failure) co_return unexpected(std::move(*failure));
  co_return Ok{};
}

// One connection from opening to end: success only when ended by the shutdown signal.
awaitable<Result<Ok>> connect_and_consume(const std::string& url, const EventSender& events,
                                          ShutdownSignal& shutdown) {
  logging::info(log_target, "Connecting to WebSocket: {}", mask_api_key(url));
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return unexpected(std::move(parsed).error());

  // Opening races the shutdown signal, so a server that never answers cannot
  // hold up the program's exit.
  const auto executor = co_await asio::this_coro::executor;
  auto [order, open_exception, opening, signal_error] =
      co_await make_parallel_group(asio::co_spawn(executor, WsConnection::open(std::move(*parsed)), deferred),
                                   shutdown.async_wait(deferred))
          .async_wait(wait_for_one(), use_awaitable);
  if (open_exception) std::rethrow_exception(open_exception);
  if (!opening.connection) {
    if (!shutdown.is_set()) co_return unexpected(std::move(opening.error));
    logging::info(log_target, "Shutdown signal received, closing WebSocket");
    co_return Ok{};
  }

  auto& connection = *opening.connection;
  const bool keepalive = connection.enable_tcp_keepalive();
  logging::info(log_target, "WebSocket connected (status: {}, TCP keepalive: {})", connection.handshake_status(),
                keepalive ? "enabled" : "unavailable");
  events.send(Connected{});
  co_return co_await receive(connection, events, shutdown);
}

awaitable<AttemptEnd> attempt_connection(const std::string& url, const EventSender& events, ShutdownSignal& shutdown) {
  auto outcome = co_await connect_and_consume(url, events, shutdown);
  if (outcome) co_return AttemptEnd::ShutDown;
  logging::error(log_target, "WebSocket error: {}", outcome.error());
  co_return AttemptEnd::Lost;
}

awaitable<void> run_source(std::string url, EventSender events, ShutdownHandle shutdown) {
  const Attempt attempt = [&] { return attempt_connection(url, events, *shutdown); };
  const ReconnectTexts texts{log_target, "Shutdown requested, stopping WebSocket consumer",
                             "Reconnecting to WebSocket..."};
  co_await reconnect_loop(attempt, events, *shutdown, texts);
}

}  // namespace

// Not a coroutine itself: the URL moves into the coroutine's own frame now, so the
// consumer object may be gone before the coroutine first runs.
awaitable<void> WsConsumer::run(EventSender events, ShutdownHandle shutdown) && {
  return run_source(std::move(url_), std::move(events), std::move(shutdown));
}

}  // namespace kavrel_core
