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
#include <thread>

namespace kavrel_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

struct Link {
  explicit Link(asio::io_context& io) : client(io), upstream(io) {}
  tcp::socket client;
  tcp::socket upstream;
  void close() {
    boost::system::error_code ignored;
    client.close(ignored);
    upstream.close(ignored);
  }
};

asio::awaitable<void> pump(std::shared_ptr<Link> link, tcp::socket& from, tcp::socket& to) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (read_error) break;
    auto [write_error, written] =
        co_await asio::async_write(to, asio::buffer(buffer.data(), n), asio::as_tuple(asio::use_awaitable));
    if (write_error) break;
  }
  link->close();
}

}  // namespace

struct TcpForwarder::State {
  State(std::string host, std::uint16_t target_port)
      : target(asio::ip::make_address(host), target_port), acceptor(io) {}

  // Runs f on the forwarder's thread and waits for it.
  template <class F>
  void run(F f) {
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().get();
  }

  void listen() {
    const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(local.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(local);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_loop(), asio::detached);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto link = std::make_shared<Link>(io);
      auto [accept_error] = co_await acceptor.async_accept(link->client, asio::as_tuple(asio::use_awaitable));
      if (accept_error) co_return;
      auto [connect_error] = co_await link->upstream.async_connect(target, asio::as_tuple(asio::use_awaitable));
      if (connect_error) {
        link->close();
        continue;
      }
      links.push_back(link);
      asio::co_spawn(io, pump(link, link->client, link->upstream), asio::detached);
      asio::co_spawn(io, pump(link, link->upstream, link->client), asio::detached);
    }
  }

  asio::io_context io;
  tcp::endpoint target;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::list<std::weak_ptr<Link>> links;
  std::thread thread;
};

TcpForwarder::TcpForwarder(std::string target_host, std::uint16_t target_port)
    : state_(std::make_unique<State>(std::move(target_host), target_port)) {
  state_->listen();
  state_->thread = std::thread([state = state_.get()] {
    auto work = asio::make_work_guard(state->io);
    state->io.run();
  });
}

TcpForwarder::~TcpForwarder() {
  drop_connections();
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
    state->acceptor.close(ignored);
  });
}

void TcpForwarder::start_listening() {
  state_->run([state = state_.get()] { state->listen(); });
}

std::vector<std::uint16_t> TcpForwarder::upstream_ports() {
  std::vector<std::uint16_t> ports;
  state_->run([&] {
    for (auto& weak : state_->links) {
      boost::system::error_code error;
      if (auto link = weak.lock(); link && link->upstream.is_open()) {
        const auto local = link->upstream.local_endpoint(error);
        if (!error) ports.push_back(local.port());
      }
    }
  });
  return ports;
}

}  // namespace kavrel_test
