// All of Beast lives in this one file: it is costly to compile.
#include "ws_consumer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <optional>

#include "alerts/decode.hpp"
#include "log/log.hpp"
#include "tcp_keepalive.hpp"
#include "url_text.hpp"
#include "ws_url.hpp"

namespace kavrel_core {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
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
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view log_target = "kavrel_core::ws_consumer";
constexpr auto reconnect_delay = 5s;
// How long a shutdown waits for the server to answer our Close frame, so a
// silent server cannot hold the program open.
constexpr auto close_reply_limit = 1s;
constexpr std::string_view text_pong = R"({"type":"Pong"})";

using PlainStream = websocket::stream<beast::tcp_stream>;
using SecureStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Completions of the one read in flight, so the read can stay pending (and keep
// answering Ping frames) while the shutdown signal is waited on beside it.
using ReadCompletions = asio::experimental::concurrent_channel<void(boost::system::error_code, beast::error_code)>;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The result of opening a connection; default-constructible so it can travel
// through co_spawn.
struct Opening {
  std::optional<std::string> error;
  std::string handshake_status;
};

bool is_ip_address(const std::string& host) {
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

std::string describe_tls_failure(SSL* session, const beast::error_code& error) {
  const auto verify_result = SSL_get_verify_result(session);
  if (verify_result == X509_V_OK) return fmt::format("TLS handshake failed: {}", error.message());
  return fmt::format("TLS handshake failed: certificate verify failed ({})", X509_verify_cert_error_string(verify_result));
}

// Server name indication and certificate checks against the trust store, the
// name checked as a DNS name or, for an address, as an IP address.
std::optional<std::string> prepare_tls(beast::ssl_stream<beast::tcp_stream>& tls, const WsUrl& url) {
  SSL* session = tls.native_handle();
  if (is_ip_address(url.host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), url.host.c_str()) != 1)
      return "TLS set-up failed: cannot check the server address";
  } else {
    if (SSL_set_tlsext_host_name(session, url.host.c_str()) != 1 || SSL_set1_host(session, url.host.c_str()) != 1)
      return "TLS set-up failed: cannot set the server name";
  }
  tls.set_verify_mode(ssl::verify_peer);
  return std::nullopt;
}

template <class Stream>
awaitable<std::optional<std::string>> open_transport(Stream& ws, const WsUrl& url) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  tcp::resolver resolver(tcp_layer.get_executor());
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(url.host, url.port, asio::as_tuple(use_awaitable));
  if (resolve_error) co_return fmt::format("failed to resolve {}: {}", url.host, resolve_error.message());

  auto [connect_error, endpoint] = co_await tcp_layer.async_connect(endpoints, asio::as_tuple(use_awaitable));
  if (connect_error) co_return fmt::format("failed to connect to {}: {}", url.host_header, connect_error.message());

  if constexpr (std::is_same_v<Stream, SecureStream>) {
    auto& tls = ws.next_layer();
    if (auto failure = prepare_tls(tls, url)) co_return failure;
    auto [tls_error] = co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(use_awaitable));
    if (tls_error) co_return describe_tls_failure(tls.native_handle(), tls_error);
  }
  co_return std::nullopt;
}

template <class Stream>
awaitable<Opening> open_connection(Stream& ws, const WsUrl& url) {
  if (auto failure = co_await open_transport(ws, url)) co_return Opening{std::move(failure), {}};

  // The handshake carries only the headers the protocol requires.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(http::field::user_agent); }));
  websocket::response_type response;
  auto [error] = co_await ws.async_handshake(response, url.host_header, url.target, asio::as_tuple(use_awaitable));
  if (error == websocket::error::upgrade_declined)
    co_return Opening{fmt::format("WebSocket handshake failed: {} (HTTP {} {})", error.message(),
                                  response.result_int(), std::string_view(response.reason())),
                      {}};
  if (error) co_return Opening{fmt::format("WebSocket handshake failed: {}", error.message()), {}};
  co_return Opening{std::nullopt, fmt::format("{} {}", response.result_int(), std::string_view(response.reason()))};
}

std::string describe_close(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return "None";
  return fmt::format("Some(code: {}, reason: {:?})", reason.code,
                     std::string_view(reason.reason.data(), reason.reason.size()));
}

void log_control_frame(websocket::frame_type kind, beast::string_view) {
  // Beast answers a Ping frame itself, with the same payload, while a read is pending.
  if (kind == websocket::frame_type::ping) logging::info(log_target, "Received WS ping, sending WS pong");
  if (kind == websocket::frame_type::pong) logging::debug(log_target, "Received WebSocket pong");
}

void forward(alerts::ServerMessage message, const EventSender& events) {
  std::visit(Overloaded{
                 [&](alerts::AlertRow& row) { events.send(Row{std::move(row)}); },
                 [&](alerts::NewsContext& context) {
                   logging::debug(log_target, "Received NewsContext for {}", context.symbol);
                   events.send(News{std::move(context)});
                 },
                 [&](alerts::Status& status) {
                   logging::debug(log_target, "Received status: connected={}", status.connected);
                   if (status.connected) {
                     events.send(Connected{});
                   } else {
                     events.send(Disconnected{});
                   }
                 },
                 [](alerts::Ping&) {},
             },
             message);
}

std::string describe_read_end(const beast::error_code& error, const websocket::close_reason& reason) {
  if (error == websocket::error::closed) {
    logging::info(log_target, "Alert WS: received Close frame from server: {}", describe_close(reason));
    return "Connection closed by server";
  }
  if (error == asio::error::eof || error == ssl::error::stream_truncated) return "WebSocket stream ended";
  return fmt::format("WebSocket receive error: {}", error.message());
}

// Sends a Close frame without a status code and gives the server a moment to
// answer, then drops the connection; the read still in flight ends with it.
template <class Stream>
awaitable<void> close_on_shutdown(Stream& ws, ReadCompletions& reads, bool read_pending) {
  asio::steady_timer limit(co_await asio::this_coro::executor, close_reply_limit);
  co_await make_parallel_group(ws.async_close(websocket::close_reason{}, deferred), limit.async_wait(deferred))
      .async_wait(wait_for_one(), use_awaitable);
  beast::get_lowest_layer(ws).close();
  if (read_pending) co_await reads.async_receive(asio::as_tuple(use_awaitable));
}

template <class Stream>
awaitable<Result<Ok>> receive(Stream& ws, const EventSender& events, ShutdownSignal& shutdown) {
  const auto executor = co_await asio::this_coro::executor;
  // Shared with the read handler, which may outlive this frame if it unwinds.
  const auto reads = std::make_shared<ReadCompletions>(executor, 1);
  beast::flat_buffer buffer;
  bool read_pending = false;

  for (;;) {
    if (!read_pending) {
      read_pending = true;
      ws.async_read(buffer, asio::bind_executor(executor, [reads](beast::error_code error, std::size_t) {
                      reads->try_send(boost::system::error_code{}, error);
                    }));
    }
    auto [order, signal_error, receive_error, read_error] =
        co_await make_parallel_group(shutdown.async_wait(deferred), reads->async_receive(deferred))
            .async_wait(wait_for_one(), use_awaitable);
    const bool read_done = !receive_error;
    if (read_done) read_pending = false;

    // The shutdown signal takes precedence over a frame that arrived with it.
    if (shutdown.is_set()) {
      logging::info(log_target, "Shutdown signal received, closing WebSocket");
      co_await close_on_shutdown(ws, *reads, read_pending);
      co_return Ok{};
    }
    if (!read_done) continue;
    if (read_error) co_return unexpected(describe_read_end(read_error, ws.reason()));

    if (!ws.got_text()) {
      logging::debug(log_target, "Received binary message (ignored)");
    } else {
      const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      auto message = alerts::decode_server_message(text);
      if (!message) {
        logging::warn(log_target, "Failed to parse WebSocket message: {} - {}", message.error(), text);
      } else if (std::holds_alternative<alerts::Ping>(*message)) {
        logging::info(log_target, "Received app-level ping, sending text pong");
        ws.text(true);
        co_await ws.async_write(asio::buffer(text_pong), asio::as_tuple(use_awaitable));
      } else {
        forward(std::move(*message), events);
      }
    }
    buffer.consume(buffer.size());
  }
}

template <class Stream>
awaitable<Result<Ok>> open_and_receive(Stream& ws, const WsUrl& url, const EventSender& events,
                                       ShutdownSignal& shutdown) {
  // Opening races the shutdown signal, so a server that never answers cannot
  // hold up the program's exit.
  const auto executor = co_await asio::this_coro::executor;
  auto [order, open_exception, opening, signal_error] =
      co_await make_parallel_group(asio::co_spawn(executor, open_connection(ws, url), deferred),
                                   shutdown.async_wait(deferred))
          .async_wait(wait_for_one(), use_awaitable);
  if (open_exception) std::rethrow_exception(open_exception);
  if (opening.error) {
    if (!shutdown.is_set()) co_return unexpected(std::move(*opening.error));
    logging::info(log_target, "Shutdown signal received, closing WebSocket");
    co_return Ok{};
  }

  const bool keepalive = enable_tcp_keepalive(beast::get_lowest_layer(ws).socket());
  logging::info(log_target, "WebSocket connected (status: {}, TCP keepalive: {})", opening.handshake_status,
                keepalive ? "enabled" : "unavailable");
  ws.control_callback(log_control_frame);
  events.send(Connected{});
  co_return co_await receive(ws, events, shutdown);
}

// One connection from opening to end: success only when ended by the shutdown signal.
awaitable<Result<Ok>> connect_and_consume(const std::string& url, const EventSender& events,
                                          ShutdownSignal& shutdown) {
  logging::info(log_target, "Connecting to WebSocket: {}", mask_api_key(url));
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return unexpected(std::move(parsed).error());
  const auto executor = co_await asio::this_coro::executor;

  if (!parsed->secure) {
    PlainStream ws(executor);
    co_return co_await open_and_receive(ws, *parsed, events, shutdown);
  }
  ssl::context tls(ssl::context::tls_client);
  boost::system::error_code trust_error;
  tls.set_default_verify_paths(trust_error);
  if (trust_error) co_return unexpected(fmt::format("TLS set-up failed: {}", trust_error.message()));
  SecureStream ws(executor, tls);
  co_return co_await open_and_receive(ws, *parsed, events, shutdown);
}

awaitable<void> reconnect_loop(std::string url, EventSender events, ShutdownHandle shutdown) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    if (shutdown->is_set()) {
      logging::info(log_target, "Shutdown requested, stopping WebSocket consumer");
      co_return;
    }
    auto outcome = co_await connect_and_consume(url, events, *shutdown);
    if (outcome) co_return;
    logging::error(log_target, "WebSocket error: {}", outcome.error());
    events.send(Disconnected{});

    asio::steady_timer delay(executor, reconnect_delay);
    co_await make_parallel_group(delay.async_wait(deferred), shutdown->async_wait(deferred))
        .async_wait(wait_for_one(), use_awaitable);
    if (shutdown->is_set()) co_return;
    logging::info(log_target, "Reconnecting to WebSocket...");
  }
}

}  // namespace

// Not a coroutine itself: the URL moves into the coroutine's own frame now, so the
// consumer object may be gone before the coroutine first runs.
awaitable<void> WsConsumer::run(EventSender events, ShutdownHandle shutdown) && {
  return reconnect_loop(std::move(url_), std::move(events), std::move(shutdown));
}

}  // namespace kavrel_core
