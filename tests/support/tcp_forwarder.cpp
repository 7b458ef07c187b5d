/*
 * Relays TCP connections from a loopback port to a target, and lets a test cut them, refuse new
 * ones or let them fall silent. One thread runs the io_context, and an accept loop starts two
 * pumps per connection, one for each direction. Once that thread is running, the public methods
 * that change connections or freezing hand their work to it through State::run(), so this state
 * needs no lock. Freezing applies to the whole forwarder and is not undone.
 */
#include "tcp_forwarder.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <future>
#include <list>
#include <optional>
#include <string_view>
#include <thread>

namespace kavrel_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Both pumps of a connection share one Link and hold references to its sockets, so each keeps a
// shared_ptr to it.
struct Link {
  explicit Link(asio::io_context& io) : client(io), upstream(io) {}
  tcp::socket client;
  tcp::socket upstream;
  // Closing both sockets cancels the other pump's pending operation too, so one side's end
  // finishes both. A second close does no harm.
  void close() {
    boost::system::error_code ignored;
    client.close(ignored);
    upstream.close(ignored);
  }
};

}  // namespace

struct TcpForwarder::State {
  State(std::string host, std::uint16_t target_port)
      : target(asio::ip::make_address(host), target_port), acceptor(io) {}

  // Runs f on the forwarder's thread and waits for it.
  template <class F>
  void run(F f) {
    // Capturing locals by reference works because the caller blocks until f is done. Calling this
    // from the forwarder's own thread would wait for ever.
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().get();
  }

  void listen() {
    // Port 0 the first time takes a free port. It is stored below, so listening again later comes
    // back on the same one.
    const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(local.protocol());
    // Allows the port to be bound again while earlier connections on it linger in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(local);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_loop(), asio::detached);
  }

  // Where a freeze starts: the end of the marker when it is in `bytes` (with
  // what came before them in `seen`), else nothing.
  std::optional<std::size_t> freeze_point(Direction direction, std::string& seen, std::string_view bytes) {
    if (!marker || marker->first != direction) return std::nullopt;
    const std::string& text = marker->second;
    const std::size_t kept = seen.size();
    seen.append(bytes);
    // With marker "abcd", "xxab" seen before and "cdef" just read, the match is at 2 and the
    // result 2 + 4 - 4 = 2: "cd" still goes through, "ef" does not.
    if (const auto at = seen.find(text); at != std::string::npos) return at + text.size() - kept;
    // A marker still incomplete can have begun only within its own length from the end, so older
    // bytes can go.
    if (seen.size() > text.size()) seen.erase(0, seen.size() - text.size());
    return std::nullopt;
  }

  asio::awaitable<void> pump(std::shared_ptr<Link> link, tcp::socket& from, tcp::socket& to, Direction direction) {
    std::array<char, 16384> buffer;
    std::string seen;  // the latest bytes, enough to find a marker split between reads
    for (;;) {
      auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (read_error) break;
      std::size_t forward = 0;
      // Bytes that arrive after a freeze are read but not passed on.
      if (!is_frozen) {
        const auto point = freeze_point(direction, seen, {buffer.data(), n});
        forward = point.value_or(n);
        // Set before the write below suspends, so the other pumps see the freeze at their next
        // read.
        is_frozen = point.has_value();
      }
      if (forward > 0) {
        auto [write_error, written] =
            co_await asio::async_write(to, asio::buffer(buffer.data(), forward), asio::as_tuple(asio::use_awaitable));
        if (write_error) break;
      }
      if (is_frozen) {
        // Held open and silent until the forwarder goes.
        held.push_back(link);
        // Returns without closing the link; held keeps its sockets open once the pumps are gone.
        co_return;
      }
    }
    link->close();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto link = std::make_shared<Link>(io);
      auto [accept_error] = co_await acceptor.async_accept(link->client, asio::as_tuple(asio::use_awaitable));
      // Closing the acceptor ends the loop here, and listen() starts a new one.
      if (accept_error) co_return;
      auto [connect_error] = co_await link->upstream.async_connect(target, asio::as_tuple(asio::use_awaitable));
      if (connect_error) {
        // An unreachable target shows to the client as a closed connection, and the loop goes on
        // accepting.
        link->close();
        continue;
      }
      // Only a weak reference, so a connection is freed when its pumps finish.
      links.push_back(link);
      asio::co_spawn(io, pump(link, link->client, link->upstream, Direction::ToTarget), asio::detached);
      asio::co_spawn(io, pump(link, link->upstream, link->client, Direction::ToClient), asio::detached);
    }
  }

  // Declared before the acceptor and the held links, since their sockets must be destroyed while
  // it still exists.
  asio::io_context io;
  tcp::endpoint target;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::list<std::weak_ptr<Link>> links;
  std::optional<std::pair<Direction, std::string>> marker;
  bool is_frozen = false;
  std::vector<std::shared_ptr<Link>> held;  // frozen connections, kept open
  std::thread thread;
};

TcpForwarder::TcpForwarder(std::string target_host, std::uint16_t target_port)
    : state_(std::make_unique<State>(std::move(target_host), target_port)) {
  // Called directly, as the thread does not exist yet; the port is therefore known when the
  // constructor returns.
  state_->listen();
  state_->thread = std::thread([state = state_.get()] {
    // Without the guard, run() would return once nothing was pending, such as after
    // stop_listening() with no connections, and a later State::run() would hang.
    auto work = asio::make_work_guard(state->io);
    state->io.run();
  });
}

TcpForwarder::~TcpForwarder() {
  // The closing steps need the thread to carry them out, so the io_context is stopped only after
  // them.
  drop_connections();
  state_->run([state = state_.get()] {
    for (auto& link : state->held) link->close();
  });
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t TcpForwarder::port() const { return state_->port; }

void TcpForwarder::drop_connections() {
  state_->run([state = state_.get()] {
    for (auto& weak : state->links)
      if (auto link = weak.lock()) link->close();
    state->links.clear();
  });
}

void TcpForwarder::stop_listening() {
  state_->run([state = state_.get()] {
    boost::system::error_code ignored;
    // Connections already accepted carry on.
    state->acceptor.close(ignored);
  });
}

void TcpForwarder::start_listening() {
  state_->run([state = state_.get()] { state->listen(); });
}

void TcpForwarder::freeze() {
  state_->run([state = state_.get()] { state->is_frozen = true; });
}

void TcpForwarder::freeze_after(Direction direction, std::string marker) {
  // Replaces an earlier marker. Matching starts with bytes read from now on, as nothing is
  // remembered while no marker is set.
  state_->run([state = state_.get(), &direction, &marker] { state->marker.emplace(direction, std::move(marker)); });
}

bool TcpForwarder::frozen() {
  bool frozen = false;
  state_->run([&] { frozen = state_->is_frozen; });
  return frozen;
}

std::vector<std::uint16_t> TcpForwarder::upstream_ports() {
  std::vector<std::uint16_t> ports;
  state_->run([&] {
    for (auto& weak : state_->links) {
      boost::system::error_code error;
      if (auto link = weak.lock(); link && link->upstream.is_open()) {
        // The local port of the upstream socket is the one the target sees as its peer's, so a
        // test can match connections on both sides.
        const auto local = link->upstream.local_endpoint(error);
        if (!error) ports.push_back(local.port());
      }
    }
  });
  return ports;
}

}  // namespace kavrel_test
