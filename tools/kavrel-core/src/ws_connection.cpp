// All of the source's Beast code lives in this one file: it is costly to compile.
#include "ws_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <charconv>
#include <vector>
#include <chrono>
#include <optional>

#include "log/log.hpp"
#include "name_lookup.hpp"
#include "tcp_keepalive.hpp"
#include "tls/openssl_trust.hpp"
#include "ws_read_ahead.hpp"

namespace kavrel_core {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace logging = quorvane_common::log;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view log_target = "kavrel_core::ws_consumer";
// How long a closing handshake, ours or the server's, may take before the socket
// is simply closed: a server that never answers or never ends the connection
// must not hold up a reconnect or the program's exit.
constexpr auto closing_limit = 1s;

using PlainStream = WsReadAhead<beast::tcp_stream>;
using SecureStream = beast::ssl_stream<beast::tcp_stream>;

bool is_ip_address(const std::string& host) {
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

// Server name indication and the name check: a DNS name, or an IP address
// checked as an address.
std::optional<SourceFailure> prepare_tls(SecureStream& tls, const WsUrl& url) {
  SSL* session = tls.native_handle();
  if (is_ip_address(url.host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), url.host.c_str()) != 1)
      return SourceFailure{.what = "TLS set-up failed", .detail = "cannot check the server address"};
  } else if (SSL_set_tlsext_host_name(session, url.host.c_str()) != 1 || SSL_set1_host(session, url.host.c_str()) != 1) {
    return SourceFailure{.what = "TLS set-up failed", .detail = "cannot set the server name"};
  }
  tls.set_verify_mode(ssl::verify_peer);
  return std::nullopt;
}

SourceFailure describe_tls_failure(SSL* session, const beast::error_code& error) {
  const auto verify_result = SSL_get_verify_result(session);
  if (verify_result == X509_V_OK) return {.what = "TLS handshake failed", .detail = error.message()};
  return {.what = "TLS handshake failed",
          .detail = fmt::format("certificate verify failed ({})", X509_verify_cert_error_string(verify_result)),
          .cause = SourceFailure::Cause::Certificate};
}

std::string describe_close(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return "None";
  return fmt::format("Some(code: {}, reason: {:?})", reason.code,
                     std::string_view(reason.reason.data(), reason.reason.size()));
}

template <class Stream>
class BasicWsConnection final : public WsConnection {
 public:
  template <class... StreamArguments>
  BasicWsConnection(const asio::any_io_executor& executor, std::unique_ptr<ssl::context> tls,
                    StreamArguments&&... arguments)
      : executor_(executor),
        tls_(std::move(tls)),
        ws_(std::forward<StreamArguments>(arguments)...),
        closing_limit_(executor),
        silence_(executor) {}

  // The steps of opening; why, when one fails.
  awaitable<std::optional<SourceFailure>> open(const WsUrl& url) {
    using Cause = SourceFailure::Cause;
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    std::uint16_t port = 0;
    std::from_chars(url.port.data(), url.port.data() + url.port.size(), port);
    const auto found = co_await look_up(url.host, port, SocketKind::stream);
    if (!found) {
      const auto& error = found.error().error;
      co_return SourceFailure{.what = fmt::format("failed to resolve {}", url.host), .detail = error.message(),
                              .cause = error == asio::error::host_not_found ? Cause::NameNotFound : Cause::Other};
    }
    std::vector<tcp::endpoint> endpoints;
    for (const auto& address : *found) endpoints.emplace_back(address, port);

    auto [connect_error, endpoint] = co_await tcp_layer.async_connect(endpoints, asio::as_tuple(use_awaitable));
    if (connect_error) {
      co_return SourceFailure{.what = fmt::format("failed to connect to {}", url.host_header),
                              .detail = connect_error.message(),
                              .cause = connect_error == asio::error::connection_refused ? Cause::Refused : Cause::Other};
    }

    if constexpr (std::is_same_v<Stream, SecureStream>) {
      auto& tls = ws_.next_layer();
      if (auto failure = prepare_tls(tls, url)) co_return failure;
      auto [tls_error] = co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(use_awaitable));
      if (tls_error) co_return describe_tls_failure(tls.native_handle(), tls_error);
    }

    // Only the headers the protocol requires: Beast would add a User-Agent.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(http::field::user_agent); }));
    websocket::response_type response;
    auto [error] = co_await ws_.async_handshake(response, url.host_header, url.target, asio::as_tuple(use_awaitable));
    if (error == websocket::error::upgrade_declined) {
      co_return SourceFailure{.what = "WebSocket handshake failed",
                              .detail = fmt::format("{} (HTTP {} {})", error.message(), response.result_int(),
                                                    std::string_view(response.reason())),
                              .cause = Cause::HttpStatus,
                              .figure = response.result_int()};
    }
    if (error) co_return SourceFailure{.what = "WebSocket handshake failed", .detail = error.message()};
    status_ = fmt::format("{} {}", response.result_int(), std::string_view(response.reason()));
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) { on_control_frame(kind); });
    co_return std::nullopt;
  }

  const std::string& handshake_status() const override { return status_; }

  bool enable_tcp_keepalive() override {
    return kavrel_core::enable_tcp_keepalive(beast::get_lowest_layer(ws_).socket());
  }

  void watch_silence(std::chrono::seconds after, std::chrono::seconds probe_wait) override {
    quiet_limit_ = after;
    probe_wait_ = probe_wait;
    heard_ = std::chrono::steady_clock::now();
    wait_for_silence(heard_ + after);
  }

  awaitable<WsFrame> read() override {
    // Once our Close is on its way nothing more is handled: the stream has ended for us.
    if (closing_) co_return WsFrame{WsFrame::Kind::Ended, {}};
    if constexpr (std::is_same_v<Stream, PlainStream>) {
      if (ws_.next_layer().message_ready()) {
        beast::error_code error;
        ws_.read(buffer_, error);
        heard_ = std::chrono::steady_clock::now();
        co_return frame_of(error);
      }
    }
    auto [error, size] = co_await ws_.async_read(buffer_, asio::as_tuple(use_awaitable));
    heard_ = std::chrono::steady_clock::now();
    if (closing_) co_return WsFrame{WsFrame::Kind::Ended, {}};
    co_return frame_of(error);
  }

  awaitable<void> send_text(std::string_view text) override {
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::as_tuple(use_awaitable));
  }

  awaitable<void> close() override {
    closing_ = true;
    silence_.cancel();
    limit_closing();
    co_await ws_.async_close(websocket::close_reason{}, asio::as_tuple(use_awaitable));
    closing_limit_.cancel();
    beast::get_lowest_layer(ws_).close();
  }

 private:
  void on_control_frame(websocket::frame_type kind) {
    heard_ = std::chrono::steady_clock::now();
    switch (kind) {
      case websocket::frame_type::ping:
        // Beast itself answers a Ping frame with the same payload while a read is in flight.
        logging::info(log_target, "Received WS ping, sending WS pong");
        break;
      case websocket::frame_type::pong:
        logging::debug(log_target, "Received WebSocket pong");
        // The probe is answered: the watch starts over from now.
        if (probe_sent_) {
          probe_sent_.reset();
          wait_for_silence(heard_ + quiet_limit_);
        }
        break;
      case websocket::frame_type::close:
        // The server's Close ends the connection whatever it then does with TCP:
        // Beast answers it and waits for TCP to end, which a reset turns into a
        // read error and a server that keeps TCP open into a wait without end.
        close_from_server_ = describe_close(ws_.reason());
        limit_closing();
        break;
    }
  }

  // Closes the socket once the closing handshake has had its time; the read or
  // close in flight then ends.
  void limit_closing() {
    closing_limit_.expires_after(closing_limit);
    closing_limit_.async_wait([this](const beast::error_code& error) {
      if (!error) beast::get_lowest_layer(ws_).close();
    });
  }

  // The silence watch: it wakes when the connection will have been quiet for
  // the limit, or when the probe's time is up, and looks at what was heard since.
  void wait_for_silence(std::chrono::steady_clock::time_point until) {
    silence_.expires_at(until);
    // A wake that was already due when the connection went away finds it gone.
    silence_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](const beast::error_code& error) {
      if (!error && !alive.expired()) on_silence_due();
    });
  }

  void on_silence_due() {
    if (closing_ || close_from_server_) return;
    const auto now = std::chrono::steady_clock::now();
    if (probe_sent_ && heard_ > *probe_sent_) probe_sent_.reset();
    if (!probe_sent_) {
      const auto due = heard_ + quiet_limit_;
      if (now < due) return wait_for_silence(due);
      probe_sent_ = now;
      ws_.async_ping({}, [](const beast::error_code&) {});
      return wait_for_silence(now + probe_wait_);
    }
    // Nothing after the probe either: the read in flight ends with the socket.
    silent_ = true;
    beast::get_lowest_layer(ws_).close();
  }

  WsFrame frame_of(const beast::error_code& error) {
    if (silent_) return {WsFrame::Kind::Silent, {}};
    if (close_from_server_) return {WsFrame::Kind::Closed, *close_from_server_};
    if (!error) {
      WsFrame frame{WsFrame::Kind::Binary, {}};
      if (ws_.got_text()) frame = {WsFrame::Kind::Text, beast::buffers_to_string(buffer_.data())};
      buffer_.consume(buffer_.size());
      return frame;
    }
    if (error == websocket::error::closed) return {WsFrame::Kind::Closed, describe_close(ws_.reason())};
    if (error == asio::error::eof || error == ssl::error::stream_truncated) return {WsFrame::Kind::Ended, {}};
    return {WsFrame::Kind::Failed, error.message()};
  }

  asio::any_io_executor executor_;
  std::unique_ptr<ssl::context> tls_;  // before the stream, which uses it
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::string status_;
  asio::steady_timer closing_limit_;
  // The silence watch, when asked for.
  asio::steady_timer silence_;
  std::chrono::seconds quiet_limit_{};
  std::chrono::seconds probe_wait_{};
  std::chrono::steady_clock::time_point heard_{};  // when the last frame of any kind arrived
  std::optional<std::chrono::steady_clock::time_point> probe_sent_;
  bool silent_ = false;  // dropped for its silence
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The server's Close, as the log shows it, once one has arrived.
  std::optional<std::string> close_from_server_;
  bool closing_ = false;  // our Close is on its way
};

template <class Connection>
awaitable<WsConnection::Opening> finish_opening(std::unique_ptr<Connection> connection, const WsUrl& url) {
  if (auto failure = co_await connection->open(url)) co_return WsConnection::Opening{nullptr, std::move(*failure)};
  co_return WsConnection::Opening{std::move(connection), {}};
}

}  // namespace

awaitable<WsConnection::Opening> WsConnection::open(WsUrl url) {
  const auto executor = co_await asio::this_coro::executor;
  if (!url.secure) {
    co_return co_await finish_opening(std::make_unique<BasicWsConnection<PlainStream>>(executor, nullptr, executor),
                                      url);
  }
  // A fresh context per connection reads the trust store (and SSL_CERT_FILE) anew.
  auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
  if (const auto failed = quorvane_common::trust_roots(tls->native_handle()))
    co_return Opening{nullptr, {.what = "TLS set-up failed", .detail = *failed}};
  auto& context = *tls;
  co_return co_await finish_opening(
      std::make_unique<BasicWsConnection<SecureStream>>(executor, std::move(tls), executor, context), url);
}

}  // namespace kavrel_core
