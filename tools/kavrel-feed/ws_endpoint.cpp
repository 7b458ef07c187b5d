// All of the feed's Beast code lives in this one file: it is costly to compile.
#include "ws_endpoint.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/crypto.h>

#include <array>
#include <vector>

#include "url_text.hpp"

namespace kavrel_feed {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::deferred;
using asio::use_awaitable;
using quorvane_common::unexpected;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view text_ping = R"({"type":"Ping"})";
constexpr std::string_view text_pong = R"({"type":"Pong"})";
constexpr std::string_view server_name = "kavrel-feed";
// Undecodable texts of several kinds, sent in turn.
constexpr std::array<std::string_view, 3> malformed_texts = {
    R"({"type":"Alert","data":{"symbol":"BAD"}})",
    R"({"type":"Bogus","data":{}})",
    "this is not JSON",
};
// Applies separately to the TLS handshake and to reading the HTTP request, so a client that
// connects and then says nothing is dropped.
constexpr auto request_limit = 10s;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%41" into the character 4 * 16 + 1 = 65, "A". A percent sign without two hex digits after
// it is kept as it stands, and so is a plus sign.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// The decoded value of the first query parameter of that name.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const auto query_start = target.find('?');
  if (query_start == std::string_view::npos) return std::nullopt;
  auto query = target.substr(query_start + 1);
  while (!query.empty()) {
    const auto end = std::min(query.find('&'), query.size());
    const auto parameter = query.substr(0, end);
    const auto equals = parameter.find('=');
    // The name is compared before any decoding, and a parameter without an equals sign is passed
    // over. For "?a=1&api_key=k%41" the first round drops "a=1&" and the second returns "kA".
    if (equals != std::string_view::npos && parameter.substr(0, equals) == name)
      return percent_decode(parameter.substr(equals + 1));
    // The last parameter has no ampersand after it, so end + 1 would run past the end of the query
    // without the limit.
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return std::nullopt;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so the timing doesn't show how much
// of a key matched. The sizes are compared first because it reads the same number of bytes from
// both.
bool same_key(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

struct Refusal {
  http::status status;
  std::string body;
};

// Returns the answer to send when the request can't be served, or nothing when it can. The checks
// run from general to specific: not an upgrade gives 400, another path 404, and a missing or
// different key 401. The path is compared without its query, and without a configured key the
// query isn't looked at.
std::optional<Refusal> check_request(const http::request<http::string_body>& request,
                                     const std::optional<std::string>& api_key) {
  if (!websocket::is_upgrade(request)) return Refusal{http::status::bad_request, "expected a WebSocket upgrade\n"};
  const std::string_view target = request.target();
  if (target.substr(0, target.find('?')) != alerts_path)
    return Refusal{http::status::not_found, fmt::format("no such endpoint; the alerts are at {}\n", alerts_path)};
  if (api_key) {
    const auto given = query_value(target, "api_key");
    if (!given || !same_key(*given, *api_key)) return Refusal{http::status::unauthorized, "invalid or missing api_key\n"};
  }
  return std::nullopt;
}

std::string describe_close(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return "without a code";
  return fmt::format("with code {} and reason {:?}", reason.code,
                     std::string_view(reason.reason.data(), reason.reason.size()));
}

// State shared by the reading and the writing coroutine of one client. Both run on the
// connection's strand, so the flags need no lock. read_loop sets ended and cancels wake to rouse
// the writer; the writer sets silent before it cancels the pending read.
struct Connection {
  std::uint64_t id;
  FeedLog& log;
  const WsEndpointOptions& options;
  asio::steady_timer wake;
  bool ended = false;   // the client is gone
  bool silent = false;  // told to stop answering
};

// Reads until the connection ends, logging what the client sends. Beast handles control frames
// inside a read, so this loop is also what gets the client's pings answered, its Close handled and
// the control callback called, even while the writer has nothing to send.
template <class Stream>
awaitable<void> read_loop(websocket::stream<Stream>& ws, Connection& connection) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(use_awaitable));
    // Checked before the error, because stopping on request cancels this read. Treated as an
    // ordinary error, that would close a socket that has to stay open.
    if (connection.silent) co_return;
    if (error) {
      if (error == websocket::error::closed) {
        connection.log.write("conn {}: received Close {}", connection.id, describe_close(ws.reason()));
      } else {
        connection.log.write("conn {}: ended: {}", connection.id, error.message());
      }
      // Set before the cancel, so the writer finds it when it wakes. A writer that isn't waiting
      // on the timer sees it at its next check, and closing the socket makes a write in progress
      // fail.
      connection.ended = true;
      connection.wake.cancel();
      beast::get_lowest_layer(ws).close();
      co_return;
    }
    const auto text = beast::buffers_to_string(buffer.data());
    if (!ws.got_text()) {
      connection.log.write("conn {}: received binary frame of {} bytes", connection.id, text.size());
    } else if (text == text_pong) {
      connection.log.write("conn {}: received text pong", connection.id);
    } else {
      connection.log.write("conn {}: received text {}", connection.id, text);
    }
    // Without this the next read would append to the same buffer and the texts would run together.
    buffer.consume(size);
  }
}

// Sends everything the feed itself starts on one client's connection: messages at the chosen pace,
// pings and the test controls' extras. run is one loop that sleeps until the earliest due time and
// then sends what is due, one frame after another. That keeps to Beast's rule of one outstanding
// write per stream. A false result from a sending step ends the loop.
template <class Stream>
class Writer {
 public:
  Writer(websocket::stream<Stream>& ws, Connection& connection, std::unique_ptr<MessageSource> source)
      : ws_(ws), connection_(connection), options_(connection.options), source_(std::move(source)) {}

  awaitable<void> run() {
    const auto start = Clock::now();
    // The zero fallback is never acted on, because each use of these times first checks that the
    // interval is set.
    next_ping_ = start + options_.ping_every.value_or(0ms);
    next_ws_ping_ = start + options_.ws_ping_every.value_or(0ms);
    last_message_ = start;
    fetch_next_message();
    for (;;) {
      if (connection_.ended) co_return;
      const auto due = next_due();
      if (due > Clock::now()) {
        // No suspension lies between the check of ended and this wait, so read_loop can't set the
        // flag and cancel the timer unnoticed in between.
        connection_.wake.expires_at(due);
        co_await connection_.wake.async_wait(asio::as_tuple(use_awaitable));
        if (connection_.ended) co_return;
      }
      const auto now = Clock::now();
      if (options_.ws_ping_every && now >= next_ws_ping_) {
        // Adds the interval to the planned time and not to the current one, so delays don't shift
        // the rhythm. After a long block, the missed pings follow one per round.
        next_ws_ping_ += *options_.ws_ping_every;
        if (!co_await send_ws_ping()) co_return;
      }
      if (options_.ping_every && now >= next_ping_) {
        next_ping_ += *options_.ping_every;
        // Written here, not through a helper coroutine: GCC 12 built a broken
        // frame for a coroutine that only forwarded to write.
        if (!co_await write(text_ping, true)) co_return;
        connection_.log.write("conn {}: sent Ping", connection_.id);
      }
      if (pending_ && now >= message_due()) {
        if (!co_await send_message()) co_return;
        if (!co_await apply_controls()) co_return;
      }
    }
  }

 private:
  Clock::time_point message_due() const {
    // Spacing stretches or shrinks the gap for a single message: at rate 5 a spacing of 1.0 waits
    // 0.2 seconds and a spacing of 0.5 waits 0.1. A rate of 0 makes the message due at once. Call
    // it only while pending_ holds a message.
    const double seconds = options_.rate > 0 ? pending_->spacing / options_.rate : 0.0;
    return last_message_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  Clock::time_point next_due() const {
    // With no message left and no pings configured this stays at the maximum, and the writer
    // sleeps until read_loop cancels the timer.
    auto due = Clock::time_point::max();
    if (pending_) due = std::min(due, message_due());
    if (options_.ping_every) due = std::min(due, next_ping_);
    if (options_.ws_ping_every) due = std::min(due, next_ws_ping_);
    return due;
  }

  void fetch_next_message() {
    // Once the count is reached pending_ stays empty, which takes messages out of next_due and
    // leaves only pings to wake the loop.
    if (options_.count && sent_ >= *options_.count) {
      pending_.reset();
      return;
    }
    pending_ = source_->next();
    if (!pending_) connection_.log.write("conn {}: source exhausted after {} messages", connection_.id, sent_);
  }

  awaitable<bool> write(std::string_view bytes, bool text) {
    // The frame type is a setting of the stream that lasts until changed, so it is set for each
    // write. Otherwise the text after a binary frame would go out as binary too.
    ws_.text(text);
    auto [error, size] = co_await ws_.async_write(asio::buffer(bytes), asio::as_tuple(use_awaitable));
    if (error) connection_.log.write("conn {}: write failed: {}", connection_.id, error.message());
    co_return !error;
  }

  awaitable<bool> send_ws_ping() {
    auto [error] = co_await ws_.async_ping(websocket::ping_data("kavrel-feed"), asio::as_tuple(use_awaitable));
    if (error) co_return false;
    connection_.log.write("conn {}: sent Ping frame", connection_.id);
    co_return true;
  }

  awaitable<bool> send_message() {
    // Moves on to the planned time, not the actual one, so a late message doesn't delay those
    // after it: if one due at 1.0 s leaves at 1.5 s, the next at a gap of 0.2 s is due at 1.2 s
    // and goes out at once. It has to come before fetch_next_message, which replaces the message
    // whose spacing is used.
    last_message_ = std::max(message_due(), last_message_);
    FeedMessage message = std::move(*pending_);
    // Done after the wait, so the timestamps show the time of sending and not the time of
    // fetching.
    stamp_now(message);
    if (!co_await write(message.server_message, true)) co_return false;
    ++sent_;
    if (connection_.log.verbose()) connection_.log.write("conn {}: sent #{} {}", connection_.id, sent_, message.summary);
    fetch_next_message();
    co_return true;
  }

  // True after every period-th message: a period of 5 fires at 5, 10 and 15. The test against zero
  // keeps the remainder from dividing by zero.
  static bool every(const std::optional<std::uint64_t>& period, std::uint64_t sent) {
    return period && *period > 0 && sent % *period == 0;
  }

  // A frame the test controls add after a message.
  struct ExtraFrame {
    std::string bytes;
    bool text;
    std::string summary;  // what the log says was sent
  };

  // Called after sent_ has counted the message just written. Several controls can fall on the same
  // message; their frames then go out in the order built here: malformed, binary, status.
  std::vector<ExtraFrame> extra_frames() {
    std::vector<ExtraFrame> frames;
    if (every(options_.malformed_every, sent_)) {
      const auto text = malformed_texts[malformed_sent_++ % malformed_texts.size()];
      frames.push_back({std::string(text), true, fmt::format("malformed text {}", text)});
    }
    if (every(options_.binary_every, sent_)) frames.push_back({"binary frame", false, "binary frame"});
    if (every(options_.status_every, sent_)) {
      // The old counter value decides, so the first status says false, the second true, and so on
      // in turn.
      const bool connected = statuses_sent_++ % 2 == 1;
      frames.push_back({fmt::format(R"({{"type":"Status","data":{{"connected":{}}}}})", connected), true,
                        fmt::format("Status connected={}", connected)});
    }
    return frames;
  }

  // The extra frames are built first and written here directly: GCC 12 built a
  // broken frame for a coroutine that only forwarded them to write.
  awaitable<bool> apply_controls() {
    // Holds the bytes for the whole loop, as write takes only a view of them and suspends while
    // they are sent.
    const auto frames = extra_frames();
    for (const auto& frame : frames) {
      if (!co_await write(frame.bytes, frame.text)) co_return false;
      connection_.log.write("conn {}: sent {}", connection_.id, frame.summary);
    }
    if (options_.close_after && sent_ == *options_.close_after) {
      const auto reason = fmt::format("closing after {} messages", sent_);
      connection_.log.write("conn {}: sending Close with code 1000 and reason \"{}\"", connection_.id, reason);
      const websocket::close_reason close(websocket::close_code::normal, reason);
      // Sends the Close frame and waits for the client's answer. The false result then ends run
      // whether or not this succeeded.
      co_await ws_.async_close(close, asio::as_tuple(use_awaitable));
      co_return false;
    }
    if (options_.stop_answering_after && sent_ == *options_.stop_answering_after) {
      connection_.log.write("conn {}: stopped answering", connection_.id);
      // Has to be set before the cancel below, since read_loop tells this stop from a lost
      // connection by the flag.
      connection_.silent = true;
      beast::get_lowest_layer(ws_).cancel();
      // Silent until the feed exits: the connection stays open, nothing is read or written.
      asio::steady_timer forever(ws_.get_executor(), Clock::time_point::max());
      co_await forever.async_wait(asio::as_tuple(use_awaitable));
      co_return false;
    }
    co_return true;
  }

  websocket::stream<Stream>& ws_;
  Connection& connection_;
  const WsEndpointOptions& options_;
  std::unique_ptr<MessageSource> source_;
  std::optional<FeedMessage> pending_;
  Clock::time_point last_message_;
  Clock::time_point next_ping_;
  Clock::time_point next_ws_ping_;
  std::uint64_t sent_ = 0;
  std::uint64_t malformed_sent_ = 0;
  std::uint64_t statuses_sent_ = 0;
};

}  // namespace

// Holds the listener and what the connections share. accept_loop gives each socket an id and its
// own strand, serve adds TLS if configured, and serve_websocket answers the request and then runs
// the reader and the writer together until both have ended.
struct WsEndpoint::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, WsEndpointOptions options, SourceFactory sources, FeedLog& log)
      : io(io), acceptor(io), options(std::move(options)), sources(std::move(sources)), log(log) {}

  asio::io_context& io;
  tcp::acceptor acceptor;
  // Empty means plain connections; open fills it before the first accept.
  std::optional<ssl::context> tls;
  WsEndpointOptions options;
  SourceFactory sources;
  FeedLog& log;
  std::uint64_t connections = 0;

  template <class Stream>
  awaitable<void> serve_websocket(Stream stream, std::uint64_t id) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    beast::get_lowest_layer(stream).expires_after(request_limit);
    auto [read_error, size] = co_await http::async_read(stream, buffer, request, asio::as_tuple(use_awaitable));
    if (read_error) {
      log.write("conn {}: no request: {}", id, read_error.message());
      co_return;
    }
    // Only this masked form is logged, because the query may carry the key.
    const std::string shown_target = kavrel_core::mask_api_key(request.target());
    if (auto refusal = check_request(request, options.api_key)) {
      http::response<http::string_body> response{refusal->status, request.version()};
      response.set(http::field::server, server_name);
      response.set(http::field::content_type, "text/plain");
      response.body() = refusal->body;
      response.keep_alive(false);
      // Works out the length header from the body, so it has to follow the assignment of the body.
      response.prepare_payload();
      co_await http::async_write(stream, response, asio::as_tuple(use_awaitable));
      log.write("conn {}: refused {} with {} {}", id, shown_target, response.result_int(),
                std::string_view(response.reason()));
      co_return;
    }

    websocket::stream<Stream> ws(std::move(stream));
    // The request's time limit belongs to the stream and would otherwise go on into the WebSocket
    // session and end it after ten seconds.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, server_name); }));
    auto [accept_error] = co_await ws.async_accept(request, asio::as_tuple(use_awaitable));
    if (accept_error) {
      log.write("conn {}: handshake failed: {}", id, accept_error.message());
      co_return;
    }
    log.write("conn {}: open {}", id, shown_target);
    ws.control_callback([this, id](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) log.write("conn {}: received Ping frame {:?}", id, std::string_view(payload));
      if (kind == websocket::frame_type::pong) log.write("conn {}: received Pong frame {:?}", id, std::string_view(payload));
    });

    // This is the connection's strand. Starting both coroutines on it keeps them from running at
    // the same moment, which the stream and the shared Connection need.
    const auto executor = co_await asio::this_coro::executor;
    Connection connection{id, log, options, asio::steady_timer(executor)};
    Writer<Stream> writer(ws, connection, sources());
    // Waits for both, because each holds references to ws and connection, which live in this
    // coroutine's frame. If one ended and this function returned, the other would be left with
    // dangling references.
    co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, read_loop(ws, connection), deferred),
                                                     asio::co_spawn(executor, writer.run(), deferred))
        .async_wait(asio::experimental::wait_for_all(), use_awaitable);
    beast::get_lowest_layer(ws).close();
    log.write("conn {}: closed", id);
  }

  awaitable<void> serve(tcp::socket socket, std::uint64_t id) {
    boost::system::error_code ignored;
    // Small frames then leave at once instead of being held back to be joined with later ones,
    // which would blur the chosen pace.
    socket.set_option(tcp::no_delay(true), ignored);
    if (!tls) {
      co_await serve_websocket(beast::tcp_stream(std::move(socket)), id);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    beast::get_lowest_layer(stream).expires_after(request_limit);
    auto [error] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(use_awaitable));
    if (error) {
      log.write("conn {}: TLS handshake failed: {}", id, error.message());
      co_return;
    }
    co_await serve_websocket(std::move(stream), id);
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (error) {
        // Closing the acceptor ends the pending accept with this error, which is how the loop
        // stops. After other errors it goes on accepting.
        if (error == asio::error::operation_aborted) co_return;
        log.write("accept failed: {}", error.message());
        continue;
      }
      const auto id = ++connections;
      boost::system::error_code peer_error;
      // The client may already be gone, and the form that throws would then end the accept loop
      // for everyone.
      const auto peer = socket.remote_endpoint(peer_error);
      log.write("conn {}: accepted from {}:{}", id, peer.address().to_string(), peer.port());
      // An exception from one connection ends up in this handler and is logged, so the accept loop
      // and the other clients carry on.
      asio::co_spawn(asio::make_strand(io), serve(std::move(socket), id), [this, id](std::exception_ptr failure) {
        if (!failure) return;
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          log.write("conn {}: failed: {}", id, e.what());
        }
      });
    }
  }
};

quorvane_common::Result<std::unique_ptr<WsEndpoint>> WsEndpoint::open(asio::io_context& io, WsEndpointOptions options,
                                                                      SourceFactory sources, FeedLog& log) {
  auto impl = std::make_shared<Impl>(io, std::move(options), std::move(sources), log);
  // The options were moved into impl, so from here on they are read there and not from the
  // parameter.
  const auto& opts = impl->options;
  if (opts.tls) {
    boost::system::error_code error;
    impl->tls.emplace(ssl::context::tls_server);
    impl->tls->use_certificate_chain_file(opts.tls->certificate_chain.string(), error);
    if (error)
      return unexpected(fmt::format("cannot load certificate {}: {}", opts.tls->certificate_chain.string(), error.message()));
    impl->tls->use_private_key_file(opts.tls->private_key.string(), ssl::context::pem, error);
    if (error) return unexpected(fmt::format("cannot load key {}: {}", opts.tls->private_key.string(), error.message()));
  }

  boost::system::error_code error;
  const auto address = asio::ip::make_address(opts.address, error);
  if (error) return unexpected(fmt::format("invalid listen address {}", opts.address));
  const tcp::endpoint endpoint(address, opts.port);
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), error);
  // Has to be set before bind; it lets the feed restart on the same port while old connections are
  // still in TIME_WAIT. Each step runs only if the one before succeeded, so the first error is the
  // one reported.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return unexpected(fmt::format("cannot listen on {}:{}: {}", opts.address, opts.port, error.message()));
  return std::unique_ptr<WsEndpoint>(new WsEndpoint(std::move(impl)));
}

WsEndpoint::WsEndpoint(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsEndpoint::~WsEndpoint() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

// With port 0 in the options the system picks a free port, and this gives the one it chose.
tcp::endpoint WsEndpoint::local_endpoint() const { return impl_->acceptor.local_endpoint(); }

// The socket has been listening since open, so clients that connect earlier wait in the system's
// queue until this starts accepting them.
void WsEndpoint::start() {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
}

}  // namespace kavrel_feed
