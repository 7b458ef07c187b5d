// The test server's Beast code stays in this one file: it is costly to compile.
#include "ws_test_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include "blocking_queue.hpp"

#include <atomic>
#include <thread>

namespace kavrel_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

// Bounds each step passed to run_on; accept and next_frame take limits of their own.
constexpr auto step_limit = std::chrono::seconds(5);

// Runs a coroutine on the server's thread and waits for it.
template <class Factory>
void run_on(asio::io_context& io, Factory factory) {
  // co_spawn keeps the moved factory, and with it the lambda's captures, until the coroutine ends.
  // Call this from the test's thread only: on the server's thread the wait would block the very
  // loop that has to run the step.
  auto done = asio::co_spawn(io, std::move(factory), asio::use_future);
  // A step that is late is reported but not cancelled and may still run afterwards, which is why
  // the callers capture their arguments by value.
  if (done.wait_for(step_limit) != std::future_status::ready) {
    ADD_FAILURE() << "test server step did not finish in time";
    return;
  }
  // Rethrows in the test's thread what the coroutine threw, such as a failed write.
  done.get();
}

// One client connection over a plain or a TLS stream. Socket work happens on the server's thread,
// where the public calls send it through run_on; received frames cross back to the test through
// frames_.
template <class Stream>
class Session final : public WsTestSession, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(asio::io_context& io, Stream stream, std::string target)
      : io_(io), ws_(std::move(stream)), target_(std::move(target)) {}

  awaitable<bool> handshake(const http::request<http::string_body>& request) {
    // The upgrade request has already been read from the stream, so it is handed over here instead
    // of being read again.
    auto [error] = co_await ws_.async_accept(request, asio::as_tuple(use_awaitable));
    co_return !error;
  }

  // Needs a completed handshake and a session owned by a shared_ptr. Beast calls the control
  // callback from within a read, so Pings and Pongs are queued in order with the messages. Close
  // frames are left to read_loop, which also has their code. The callback captures a plain this
  // because ws_ stores it: a shared_ptr there would keep the session alive forever.
  void start() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) frames_.push({ClientFrame::Kind::Ping, std::string(payload), {}});
      if (kind == websocket::frame_type::pong) frames_.push({ClientFrame::Kind::Pong, std::string(payload), {}});
    });
    asio::co_spawn(io_, read_loop(this->shared_from_this()), asio::detached);
  }

  std::string target() const override { return target_; }
  void send_text(std::string text) override { write(std::move(text), true); }
  void send_binary(std::string bytes) override { write(std::move(bytes), false); }
  void send_ping(std::string payload) override {
    run_on(io_, [this, payload]() -> awaitable<void> {
      co_await ws_.async_ping(websocket::ping_data(payload), use_awaitable);
    });
  }
  void send_raw(std::string bytes) override {
    run_on(io_, [this, bytes]() -> awaitable<void> {
      // Writes below the WebSocket layer, so no frame header is added; with TLS the bytes are
      // still encrypted.
      co_await asio::async_write(ws_.next_layer(), asio::buffer(bytes), use_awaitable);
    });
  }
  void close(std::uint16_t code, std::string reason) override {
    run_on(io_, [this, code, reason]() -> awaitable<void> {
      // Errors are dropped here, so a client that vanishes during the close does not throw into
      // the test.
      co_await ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                            asio::as_tuple(use_awaitable));
    });
  }
  void stop_reading() override {
    run_on(io_, [this]() -> awaitable<void> {
      // Set before the cancel, so that read_loop, woken with an error, leaves quietly instead of
      // queueing an Ended frame.
      reading_ = false;
      beast::get_lowest_layer(ws_).cancel();
      co_return;
    });
  }
  void drop_connection() override {
    run_on(io_, [this]() -> awaitable<void> {
      reading_ = false;
      beast::get_lowest_layer(ws_).close();
      co_return;
    });
  }
  std::optional<ClientFrame> next_frame(std::chrono::milliseconds limit) override { return frames_.pop(limit); }

 private:
  void write(std::string bytes, bool text) {
    run_on(io_, [this, bytes, text]() -> awaitable<void> {
      // Chooses the opcode of the message written next.
      ws_.text(text);
      co_await ws_.async_write(asio::buffer(bytes), use_awaitable);
    });
  }

  // The shared_ptr lives in the coroutine's frame and keeps the session alive while a read is
  // pending.
  static awaitable<void> read_loop(std::shared_ptr<Session> self) {
    beast::flat_buffer buffer;
    for (;;) {
      // Beast answers Pings and Close frames only while a read runs, so ending this loop also ends
      // those answers.
      auto [error, size] = co_await self->ws_.async_read(buffer, asio::as_tuple(use_awaitable));
      if (!self->reading_) co_return;
      if (error == websocket::error::closed) {
        const auto& reason = self->ws_.reason();
        std::optional<std::uint16_t> code;
        // A Close frame without a body yields the code none, which is reported as no code at all.
        if (reason.code != websocket::close_code::none) code = reason.code;
        self->frames_.push({ClientFrame::Kind::Close, std::string(reason.reason.data(), reason.reason.size()), code});
        co_return;
      }
      // Any other end, such as a connection cut without a Close frame, is queued as Ended, and
      // nothing follows it.
      if (error) {
        self->frames_.push({ClientFrame::Kind::Ended, error.message(), {}});
        co_return;
      }
      const auto kind = self->ws_.got_text() ? ClientFrame::Kind::Text : ClientFrame::Kind::Binary;
      self->frames_.push({kind, beast::buffers_to_string(buffer.data()), {}});
      // Empties the buffer; otherwise the next payload would begin with this message.
      buffer.consume(size);
    }
  }

  asio::io_context& io_;
  websocket::stream<Stream> ws_;
  std::string target_;
  // Read and written on the server's thread only, so it needs no lock.
  bool reading_ = true;
  // Filled on the server's thread and emptied on the test's, so next_frame does not pass through
  // run_on.
  BlockingQueue<ClientFrame> frames_;
};

// The handle given to the test keeps the server's thread alive while it exists.
class SessionHandle final : public WsTestSession {
 public:
  SessionHandle(std::shared_ptr<void> owner, std::shared_ptr<WsTestSession> session)
      : owner_(std::move(owner)), session_(std::move(session)) {}
  std::string target() const override { return session_->target(); }
  void send_text(std::string text) override { session_->send_text(std::move(text)); }
  void send_binary(std::string bytes) override { session_->send_binary(std::move(bytes)); }
  void send_ping(std::string payload) override { session_->send_ping(std::move(payload)); }
  void send_raw(std::string bytes) override { session_->send_raw(std::move(bytes)); }
  void close(std::uint16_t code, std::string reason) override { session_->close(code, std::move(reason)); }
  void stop_reading() override { session_->stop_reading(); }
  void drop_connection() override { session_->drop_connection(); }
  std::optional<ClientFrame> next_frame(std::chrono::milliseconds limit) override {
    return session_->next_frame(limit);
  }

 private:
  // Declared before session_ and so destroyed after it: the session's socket needs the io_context
  // that State owns. This keeps State alive, not its loop, which stops with the WsTestServer.
  std::shared_ptr<void> owner_;
  std::shared_ptr<WsTestSession> session_;
};

}  // namespace

// Everything the server's thread works on. io comes first, so it outlives the members built on it.
struct WsTestServer::State {
  asio::io_context io;
  // Keeps io.run() from returning for lack of work, even after the accept loop has ended.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Port 0 lets the system pick a free one. The acceptor listens as soon as it is built, so
  // clients can connect before the thread runs.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::optional<ssl::context> tls;
  // Counted on the server's thread, read from the test's.
  std::atomic<int> connections{0};
  BlockingQueue<std::shared_ptr<WsTestSession>> accepted;
  std::thread thread;

  template <class Stream>
  awaitable<void> upgrade(Stream stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_error, size] = co_await http::async_read(stream, buffer, request, asio::as_tuple(use_awaitable));
    if (read_error) co_return;
    auto session = std::make_shared<Session<Stream>>(io, std::move(stream), std::string(request.target()));
    if (!co_await session->handshake(request)) co_return;
    session->start();
    // Comes last, so a client whose request or handshake failed never reaches accept().
    accepted.push(session);
  }

  awaitable<void> serve(tcp::socket socket) {
    if (!tls) {
      co_await upgrade(beast::tcp_stream(std::move(socket)));
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    auto [error] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(use_awaitable));
    // A client that fails the TLS handshake is dropped here, though accept_loop has already
    // counted it.
    if (!error) co_await upgrade(std::move(stream));
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (error) co_return;
      ++connections;
      // Each client gets a coroutine of its own, so one that stalls in its handshake does not hold
      // up the next.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

};

WsTestServer::WsTestServer(std::optional<ServerTls> tls) : state_(std::make_shared<State>()) {
  if (tls) {
    // The files are loaded before the thread starts: a bad one throws from the constructor with no
    // thread left to join.
    state_->tls.emplace(ssl::context::tls_server);
    state_->tls->use_certificate_chain_file(tls->certificate.string());
    state_->tls->use_private_key_file(tls->key.string(), ssl::context::pem);
  }
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  // A plain pointer is enough, because the destructor joins the thread before it releases state_.
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

WsTestServer::~WsTestServer() {
  // Must come before the join, since the work guard would keep run() going.
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t WsTestServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string WsTestServer::url(const std::string& target) const {
  // The host is an address, so with TLS a verifying client needs a certificate that covers
  // 127.0.0.1.
  return (state_->tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port()) + target;
}

std::unique_ptr<WsTestSession> WsTestServer::accept(std::chrono::milliseconds limit) {
  auto session = state_->accepted.pop(limit);
  if (!session) return nullptr;
  // The handle shares state_, so a session may outlive the server object.
  return std::make_unique<SessionHandle>(state_, std::move(*session));
}

int WsTestServer::connections() const { return state_->connections.load(); }

}  // namespace kavrel_test
