/*
 * Runs a QUIC server on one UDP socket whose clients authenticate with a line of JSON on stream 0
 * and then receive each message on a unidirectional stream of its own. A single coroutine,
 * serve_loop, sends what is due, waits for a datagram or the nearest deadline, and passes
 * datagrams through route to the client they belong to. Connection state is touched only on the
 * strand, so the public calls that change it post their work there and cancel the timer to wake
 * the loop. Other threads see progress through the records, which a mutex guards and which outlive
 * their connections.
 */
#include "quic/alert_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <deque>

#include "quic/server_connection.hpp"

namespace kavrel_core::quic {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using quorvane_common::Result;
using quorvane_common::unexpected;

constexpr std::int64_t control_stream = 0;     // the client's first bidirectional stream
// Bounds one turn of reading, so that sending and deadlines get their turn under a steady stream
// of datagrams.
constexpr int receive_batch = 64;

// Connection ids are raw bytes that may contain zeros, so the length is passed explicitly.
std::string cid_key(const std::uint8_t* data, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

// The key in {"action":"auth","api_key":"..."}, when the line is one.
std::optional<std::string> presented_key(const std::string& line) {
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  if (parser.parse(line).get(document)) return std::nullopt;
  std::string_view action;
  std::string_view key;
  // A missing field and a value that is not a string both give an error here, so either one means
  // no key. The views point into memory owned by the parser, hence the copy on return.
  if (document["action"].get(action) || action != "auth" || document["api_key"].get(key)) return std::nullopt;
  return std::string(key);
}

}  // namespace

// Used only on the strand. routes_ holds raw pointers to clients, so each one lives behind a
// unique_ptr and keeps its address while clients_ grows.
struct AlertServer::Client {
  // Stays valid for the server's life, because records are appended and never erased.
  std::size_t index = 0;  // into the records
  udp::endpoint remote;
  std::unique_ptr<Connection> connection;
  std::string control;  // control stream bytes not yet split into the authentication line
  bool auth_seen = false;
  bool authenticated = false;
  std::deque<std::string> pending;  // framed messages waiting for stream credit
  bool handshake_recorded = false;
};

struct AlertServer::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Records records;
};

// Puts the length in front as four bytes, highest first: 300 bytes of JSON give 00 00 01 2C, since
// 300 >> 8 is 1 and the low byte is 44.
std::string frame_message(std::string_view json) {
  const auto n = static_cast<std::uint32_t>(json.size());
  std::string bytes{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  bytes.append(json);
  return bytes;
}

// The socket must already be bound, because local_ is read from it; a requested port of 0 shows up
// there as the port the system chose. The buffer is larger than any UDP payload, so no datagram is
// cut short.
AlertServer::AlertServer(asio::any_io_executor strand, udp::socket socket, Credentials credentials,
                         AlertServerOptions options)
    : strand_(std::move(strand)),
      socket_(std::move(socket)),
      local_(socket_.local_endpoint()),
      timer_(strand_),
      credentials_(std::move(credentials)),
      options_(std::move(options)),
      shared_(std::make_unique<Shared>()),
      buffer_(65536) {}

// Defined here because Client and Shared are complete types only in this file, and unique_ptr
// needs that to delete them.
AlertServer::~AlertServer() = default;

Result<std::shared_ptr<AlertServer>> AlertServer::start(const asio::any_io_executor& executor, AlertServerOptions options) {
  auto credentials = server_credentials(options.certificate_file, options.key_file);
  if (!credentials) return unexpected(std::move(credentials).error());
  auto strand = asio::make_strand(executor);
  udp::socket socket(strand);
  boost::system::error_code error;
  if (socket.open(options.bind.protocol(), error); !error) socket.bind(options.bind, error);
  // receive_all reads until the socket would block; on a blocking socket its last read would hold
  // up the strand.
  if (!error) socket.non_blocking(true, error);
  if (error) return unexpected(fmt::format("QUIC server on {}: {}", options.bind.address().to_string(), error.message()));
  std::shared_ptr<AlertServer> server(
      new AlertServer(strand, std::move(socket), std::move(*credentials), std::move(options)));
  // Must follow the creation of the shared_ptr, since shared_from_this needs an existing owner.
  server->spawn();
  return server;
}

void AlertServer::spawn() { asio::co_spawn(strand_, serve_loop(shared_from_this()), asio::detached); }

// Holds the server alive until it is stopped.
asio::awaitable<void> AlertServer::serve_loop(std::shared_ptr<AlertServer> self) {
  namespace experimental = asio::experimental;
  bool backlog = false;  // datagrams left queued by the last batch
  while (!self->stopped_) {
    // Comes first in every turn, so that whatever the last datagram, deadline or posted call
    // produced is sent before waiting, and finished clients no longer count towards the next
    // deadline.
    self->flush_all();
    // The socket reports only datagrams that arrive after a wait begins: a backlog
    // is read on after a turn for the strand's other work, never waited for.
    if (backlog) {
      co_await asio::post(self->strand_, asio::use_awaitable);
      backlog = !self->receive_all();
      // This branch skips the timer wait, so due deadlines are checked by hand or a long backlog
      // would delay them.
      if (self->next_deadline() <= std::chrono::steady_clock::now()) self->on_deadlines();
      continue;
    }
    // With no clients the deadline is time_point::max, and only a datagram or a cancel ends the
    // wait. A cancelled timer reports an error, so on_deadlines is skipped and the loop goes
    // straight back to flush_all.
    self->timer_.expires_at(self->next_deadline());
    auto [order, read_error, timer_error] =
        co_await experimental::make_parallel_group(self->socket_.async_wait(udp::socket::wait_read, asio::deferred),
                                                   self->timer_.async_wait(asio::deferred))
            .async_wait(experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    if (self->stopped_) break;
    // Every operation that completed is handled, not only the first.
    if (!read_error) backlog = !self->receive_all();
    if (!timer_error) self->on_deadlines();
  }
  boost::system::error_code ignored;
  self->socket_.close(ignored);
}

// Visits every client, not just the one whose deadline woke the loop, so Connection::on_deadline
// has to accept an early call.
void AlertServer::on_deadlines() {
  for (auto& client : clients_) {
    client->connection->on_deadline();
    serve(*client);
  }
}

// The change runs with the mutex held and must not call update, records or wait_for, which would
// lock it again. The option callbacks are invoked outside update for that reason. Notifying after
// the unlock spares a woken waiter from blocking on the mutex.
void AlertServer::update(const std::function<void(Records&)>& change) {
  {
    std::lock_guard lock(shared_->mutex);
    change(shared_->records);
  }
  shared_->changed.notify_all();
}

AlertServer::Records AlertServer::records() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->records;
}

// The condition is tested before the first wait and after each wake-up, with the mutex held, so it
// must use its argument and not call records. Calling this on the strand would stall the very work
// that changes the records until the timeout.
bool AlertServer::wait_for(const std::function<bool(const Records&)>& condition, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return condition(shared_->records); });
}

std::chrono::steady_clock::time_point AlertServer::next_deadline() const {
  auto deadline = std::chrono::steady_clock::time_point::max();
  for (const auto& client : clients_) deadline = std::min(deadline, client->connection->deadline());
  return deadline;
}

// Returns true once the socket is drained and false when the batch ran out. With 100 datagrams
// queued, the first call takes 64 and returns false; the second takes 36, meets would_block and
// returns true. Other errors use up one attempt each, so a lasting error cannot trap the loop
// here.
bool AlertServer::receive_all() {
  for (int i = 0; i < receive_batch; ++i) {
    udp::endpoint from;
    boost::system::error_code error;
    const auto n = socket_.receive_from(asio::buffer(buffer_), from, 0, error);
    if (error == asio::error::would_block || error == asio::error::try_again) return true;
    if (error) continue;
    route(Datagram(buffer_.data(), n), from);
  }
  return false;
}

void AlertServer::route(Datagram datagram, const udp::endpoint& from) {
  ngtcp2_version_cid ids{};
  // Short headers do not carry the length of the connection id, so the server's fixed length is
  // supplied. Anything that does not decode to a supported version is dropped without an answer.
  if (ngtcp2_pkt_decode_version_cid(&ids, datagram.data(), datagram.size(), server_cid_length) != 0) return;
  const auto key = cid_key(ids.dcid, ids.dcidlen);
  const auto found = std::find_if(routes_.begin(), routes_.end(), [&](const auto& route) { return route.first == key; });
  if (found != routes_.end()) {
    found->second->connection->receive(datagram);
    serve(*found->second);
    return;
  }

  ngtcp2_pkt_hd initial{};
  // An unknown id may only open a connection; a packet that cannot be a client's first is dropped.
  if (ngtcp2_accept(&initial, datagram.data(), datagram.size()) != 0) return;
  auto client = std::make_unique<Client>();
  Client* raw = client.get();
  // The hooks keep routes_ in step as ids come and go, so datagrams sent to a newer id still reach
  // the same client.
  ConnectionIdHooks hooks{
      [this, raw](const ngtcp2_cid& cid) { routes_.emplace_back(cid_key(cid.data, cid.datalen), raw); },
      [this](const ngtcp2_cid& cid) {
        const auto retired = cid_key(cid.data, cid.datalen);
        std::erase_if(routes_, [&](const auto& route) { return route.first == retired; });
      },
  };
  auto connection = accept_connection(Path{local_, from}, credentials_.get(), initial, std::move(hooks), options_.idle_timeout);
  if (!connection) return;
  client->remote = from;
  client->connection = std::move(*connection);
  // This id was picked by the client, which goes on using it until it has seen one of the
  // server's, so both kinds are routed.
  routes_.emplace_back(key, raw);
  for (const auto& cid : client->connection->connection_ids()) routes_.emplace_back(cid_key(cid.data, cid.datalen), raw);
  // The record has to exist before serve runs, which writes to it by index. The first client gets
  // index 0.
  update([&](Records& records) {
    client->index = records.size();
    records.emplace_back();
  });
  clients_.push_back(std::move(client));
  raw->connection->receive(datagram);
  serve(*raw);
}

void AlertServer::serve(Client& client) {
  auto& connection = *client.connection;
  if (connection.failed()) return;
  if (!connection.handshake_completed()) return;
  std::string received;
  if (const auto* in = connection.inbound(control_stream); in && in->available() > 0) {
    received.resize(in->available());
    connection.take(control_stream, received);
  }
  if (!client.handshake_recorded) {
    client.handshake_recorded = true;
    update([&](Records& records) { records[client.index].handshake_completed = true; });
  }
  if (received.empty()) return;
  client.control += received;
  if (!client.auth_seen) {
    // An incomplete line stays in control until a later call brings the rest.
    const auto end = client.control.find('\n');
    if (end == std::string::npos) return;
    const std::string line = client.control.substr(0, end);
    client.control.erase(0, end + 1);
    // Only the first line counts as authentication, whatever its outcome; a second attempt is
    // handled as an ordinary line.
    client.auth_seen = true;
    update([&](Records& records) { records[client.index].auth_line = line; });
    answer_auth(client, line);
    // Keeps the authentication line out of after_auth. If "A\nB\nC" arrives first, A is the
    // authentication line, received becomes "B\nC", B is reported and C stays in control. A
    // following "D\n" completes the line "CD".
    received = client.control;
  }
  std::size_t lines = 0;
  for (auto end = client.control.find('\n'); end != std::string::npos; end = client.control.find('\n')) {
    // The view points into control and is valid only during the callback, as the line is erased
    // next.
    if (options_.on_client_line) options_.on_client_line(client.index, std::string_view(client.control).substr(0, end));
    client.control.erase(0, end + 1);
    ++lines;
  }
  update([&](Records& records) {
    records[client.index].after_auth += received;
    records[client.index].lines_after_auth += lines;
  });
}

void AlertServer::answer_auth(Client& client, const std::string& line) {
  // Without an answer the client stays unauthenticated for good, because auth_seen is already set,
  // and so it never gets messages.
  if (!behaviour_.answer_auth) return;
  std::string reply;
  if (behaviour_.auth_reply) {
    reply = *behaviour_.auth_reply;
  } else {
    // When no api_key is configured any key passes, but the line must still be a well-formed auth
    // line.
    const auto key = presented_key(line);
    if (!key) {
      reply = "{\"status\":\"error\",\"message\":\"expected an auth line\"}\n";
    } else if (options_.api_key && *key != *options_.api_key) {
      reply = "{\"status\":\"error\",\"message\":\"invalid api key\"}\n";
    } else {
      reply = "{\"status\":\"ok\"}\n";
    }
  }
  // Judged from the reply text, so a scripted auth_reply decides the outcome too: one containing
  // "ok" in quotes authenticates the client whatever key it sent.
  client.authenticated = reply.find("\"ok\"") != std::string::npos;
  client.connection->write(control_stream, reply, behaviour_.finish_after_reply);
  update([&](Records& records) { records[client.index].authenticated = client.authenticated; });
  if (client.authenticated && options_.on_authenticated) options_.on_authenticated(client.index);
}

void AlertServer::pump_messages(Client& client) {
  auto& connection = *client.connection;
  std::size_t opened = 0;
  // Messages beyond the peer's stream credit stay queued for a later turn: with five pending and
  // credit for three, sent grows by three and two remain.
  while (!client.pending.empty() && !connection.failed() && connection.uni_streams_left() > 0) {
    auto stream = connection.open_uni_stream();
    if (!stream) break;
    connection.write(*stream, std::move(client.pending.front()), true);
    client.pending.pop_front();
    ++opened;
  }
  if (opened > 0) {
    update([&](Records& records) { records[client.index].sent += opened; });
    if (options_.on_streams_opened) options_.on_streams_opened(client.index, opened);
  }
  // Close only once the peer has every byte of the last message.
  const auto& record_limit = behaviour_.close_after;
  // Tested on each flush, so an acknowledgement that arrives later still triggers the close. The
  // limit is a minimum, not a cut-off: with close_after 3 and five messages queued, all five go
  // out first, because pending must be empty.
  if (record_limit && client.pending.empty() && connection.everything_acknowledged() && !connection.failed()) {
    std::size_t sent = 0;
    {
      std::lock_guard lock(shared_->mutex);
      sent = shared_->records[client.index].sent;
    }
    if (sent >= *record_limit) {
      connection.close(1, "closing after the last message", [&](Datagram d) {
        boost::system::error_code ignored;
        socket_.send_to(asio::buffer(d.data(), d.size()), client.remote, 0, ignored);
      });
    }
  }
}

void AlertServer::flush_all() {
  for (auto& client : clients_) {
    if (client->authenticated) pump_messages(*client);
    client->connection->flush([&](Datagram d) {
      // A failed send, including a full send buffer on this non-blocking socket, amounts to a lost
      // datagram, which QUIC makes good by retransmission.
      boost::system::error_code ignored;
      socket_.send_to(asio::buffer(d.data(), d.size()), client->remote, 0, ignored);
    });
  }
  // Forget finished connections, keeping their records.
  std::erase_if(clients_, [&](const std::unique_ptr<Client>& client) {
    if (!client->connection->failed()) return false;
    update([&](Records& records) {
      records[client->index].gone = true;
      records[client->index].close = client->connection->peer_close();
    });
    // The routes must go before the client does, since they hold raw pointers to it.
    std::erase_if(routes_, [&](const auto& route) { return route.second == client.get(); });
    if (options_.on_gone) options_.on_gone(client->index);
    return true;
  });
}

void AlertServer::set_behaviour(AlertServerBehaviour behaviour) {
  asio::post(strand_, [self = shared_from_this(), behaviour = std::move(behaviour)]() mutable {
    self->behaviour_ = std::move(behaviour);
    // Wakes the loop, so that a new close_after is applied now and not at the next deadline.
    self->timer_.cancel();
  });
}

// Queues the bytes for one client, or for all when to is empty. Clients not yet authenticated at
// that moment are skipped, and nothing is kept for them.
void AlertServer::deliver(std::optional<ClientId> to, std::string stream_bytes) {
  asio::post(strand_, [self = shared_from_this(), to, bytes = std::move(stream_bytes)] {
    for (auto& client : self->clients_) {
      if (!client->authenticated || client->connection->failed()) continue;
      if (to && client->index != *to) continue;
      client->pending.push_back(bytes);
      self->update([&](Records& records) { ++records[client->index].queued; });
    }
    self->timer_.cancel();
  });
}

void AlertServer::send_message(std::string json) { deliver(std::nullopt, frame_message(json)); }

void AlertServer::send_message(ClientId client, std::string json) { deliver(client, frame_message(json)); }

// Sends the bytes as given, without the length prefix that send_message adds, so the caller
// controls the framing.
void AlertServer::send_stream(std::string bytes) { deliver(std::nullopt, std::move(bytes)); }

void AlertServer::send_stream(ClientId client, std::string bytes) { deliver(client, std::move(bytes)); }

// Reaches unauthenticated clients as well. They are not erased here; flush_all does that once
// their connection reports failed.
void AlertServer::close_connections(std::uint64_t code, std::string reason) {
  asio::post(strand_, [self = shared_from_this(), code, reason = std::move(reason)] {
    for (auto& client : self->clients_) {
      client->connection->close(code, reason, [&](Datagram d) {
        boost::system::error_code ignored;
        self->socket_.send_to(asio::buffer(d.data(), d.size()), client->remote, 0, ignored);
      });
    }
    self->timer_.cancel();
  });
}

void AlertServer::stop() {
  asio::post(strand_, [self = shared_from_this()] {
    // Set before the cancels, so the loop sees it on waking and closes the socket. The call
    // returns before that happens, and clients are told nothing; to notify them, call
    // close_connections first.
    self->stopped_ = true;
    self->timer_.cancel();
    boost::system::error_code ignored;
    self->socket_.cancel(ignored);
  });
}

}  // namespace kavrel_core::quic
