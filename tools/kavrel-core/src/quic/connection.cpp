#include "quic/connection.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>

#include <algorithm>
#include <cstring>

#include "quic/stream_release.hpp"

namespace kavrel_core::quic {
namespace {

using quorvane_common::Result;
using quorvane_common::unexpected;
using namespace std::chrono_literals;

// Transport limits. Connection credit goes back as soon as bytes arrive, so the
// bytes held for unread streams are bounded by the stream windows alone.
constexpr std::uint64_t max_idle_timeout = 30 * NGTCP2_SECONDS;
// PINGs per idle timeout on a quiet connection: a healthy one then never times
// out even when a PING is lost, while a peer that is gone still does.
constexpr std::uint64_t keep_alives_per_idle_timeout = 3;
constexpr std::uint64_t peer_uni_streams = 100;
constexpr std::uint64_t uni_stream_window = 256 * 1024;
constexpr std::uint64_t bidi_stream_window = 64 * 1024;
constexpr std::uint64_t connection_window = 1024 * 1024;
constexpr std::size_t max_datagram = 65536;

ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

void random_bytes(std::uint8_t* dest, std::size_t length) { (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, length); }

ngtcp2_cid random_cid(std::size_t length) {
  ngtcp2_cid cid{};
  cid.datalen = length;
  random_bytes(cid.data, length);
  return cid;
}

bool is_local(ngtcp2_conn* conn, std::int64_t stream) { return ngtcp2_conn_is_local_stream(conn, stream) != 0; }

std::string_view view(const std::uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

std::string describe_peer_close(const Connection::PeerClose& close) {
  const std::string reason = close.reason.empty() ? "" : fmt::format(" ({})", close.reason);
  if (close.application) return fmt::format("closed by peer: application error {}{}", close.code, reason);
  // Transport codes 0x100 to 0x1ff carry a TLS alert.
  if (close.code >= 0x100 && close.code <= 0x1ff) {
    const char* alert = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(close.code - 0x100));
    return fmt::format("closed by peer: TLS alert {}{}", alert ? alert : std::to_string(close.code - 0x100), reason);
  }
  return fmt::format("closed by peer: transport error {:#x}{}", close.code, reason);
}

void set_path(ngtcp2_path_storage& storage, const Path& path) {
  ngtcp2_path_storage_zero(&storage);
  std::memcpy(&storage.local_addrbuf, path.local.data(), path.local.size());
  std::memcpy(&storage.remote_addrbuf, path.remote.data(), path.remote.size());
  storage.path.local.addrlen = static_cast<ngtcp2_socklen>(path.local.size());
  storage.path.remote.addrlen = static_cast<ngtcp2_socklen>(path.remote.size());
}

}  // namespace

// The library's callbacks, with access to the connection they serve.
struct Callbacks {
  static Connection& self(void* user_data) { return *static_cast<Connection*>(user_data); }

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Connection*>(ref->user_data)->conn_; }

  static void rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) { random_bytes(dest, length); }

  static int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* user_data) {
    *cid = random_cid(length);
    random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    if (auto& issued = self(user_data).hooks_.issued) issued(*cid);
    return 0;
  }

  static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    if (auto& retired = self(user_data).hooks_.retired) retired(*cid);
    return 0;
  }

  static int stream_open(ngtcp2_conn*, std::int64_t stream, void* user_data) {
    auto& c = self(user_data);
    c.inbound_.try_emplace(stream);
    if (!ngtcp2_is_bidi_stream(stream)) c.new_uni_streams_.push_back(stream);
    return 0;
  }

  static int recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream, std::uint64_t,
                              const std::uint8_t* data, std::size_t length, void* user_data, void*) {
    auto& c = self(user_data);
    auto& in = c.inbound_[stream];
    ngtcp2_conn_extend_max_offset(conn, length);
    if (in.dropped) {
      ngtcp2_conn_extend_max_stream_offset(conn, stream, length);
    } else {
      in.bytes.append(view(data, length));
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
      in.fin = true;
      if (in.dropped) c.finished_.push_back(stream);
    }
    return 0;
  }

  static int stream_reset(ngtcp2_conn*, std::int64_t stream, std::uint64_t, std::uint64_t code, void* user_data, void*) {
    auto& c = self(user_data);
    auto& in = c.inbound_[stream];
    in.reset = code;
    if (in.dropped) c.finished_.push_back(stream);
    return 0;
  }

  static int stream_close(ngtcp2_conn* conn, std::uint32_t, std::int64_t stream, std::uint64_t, void* user_data, void*) {
    auto& c = self(user_data);
    c.outbound_.erase(stream);
    // Bytes not taken yet outlive the library's record of the stream.
    if (auto in = c.inbound_.find(stream); in != c.inbound_.end()) {
      if (in->second.dropped) {
        c.inbound_.erase(in);
      } else {
        in->second.closed = true;
      }
    }
    // A closed stream of the peer's makes room for its next one.
    if (!is_local(conn, stream)) {
      if (ngtcp2_is_bidi_stream(stream)) {
        ngtcp2_conn_extend_max_streams_bidi(conn, 1);
      } else {
        ngtcp2_conn_extend_max_streams_uni(conn, 1);
      }
    }
    return 0;
  }

  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t stream, std::uint64_t offset, std::uint64_t length,
                                      void* user_data, void*) {
    auto& c = self(user_data);
    const auto found = c.outbound_.find(stream);
    if (found == c.outbound_.end()) return 0;
    auto& out = found->second;
    const std::uint64_t acked = offset + length;
    while (!out.chunks.empty() && out.base + out.chunks.front().size() <= std::min(acked, out.sent)) {
      out.base += out.chunks.front().size();
      out.chunks.pop_front();
    }
    return 0;
  }

  static ngtcp2_callbacks common() {
    ngtcp2_callbacks callbacks{};
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.rand = rand;
    callbacks.get_new_connection_id = new_connection_id;
    callbacks.remove_connection_id = remove_connection_id;
    callbacks.stream_open = stream_open;
    callbacks.recv_stream_data = recv_stream_data;
    callbacks.stream_reset = stream_reset;
    callbacks.stream_close = stream_close;
    callbacks.acked_stream_data_offset = acked_stream_data_offset;
    return callbacks;
  }
};

Connection::Connection() : packet_(max_datagram) {
  conn_ref_.get_conn = Callbacks::get_conn;
  conn_ref_.user_data = this;
}

Connection::~Connection() {
  // The connection refers to the TLS session, so it goes first.
  if (conn_) ngtcp2_conn_del(conn_);
}

Result<std::unique_ptr<Connection>> Connection::build(const Path& path, const TlsFactory& tls, ConnectionIdHooks hooks,
                                                     const ConnMaker& make) {
  std::unique_ptr<Connection> c(new Connection());
  auto session = tls(&c->conn_ref_);
  if (!session) return unexpected(std::move(session).error());
  c->tls_ = std::move(*session);
  c->hooks_ = std::move(hooks);
  set_path(c->path_, path);
  if (int rv = make(&c->conn_, &c->path_.path, Callbacks::common(), c.get()); rv != 0) {
    return unexpected(fmt::format("QUIC connection: {}", ngtcp2_strerror(rv)));
  }
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->tls_.get());
  return c;
}

Result<std::unique_ptr<Connection>> Connection::connect(const Path& path, gnutls_certificate_credentials_t credentials,
                                                       const std::string& host, std::string_view protocol) {
  const TlsFactory tls = [&](ngtcp2_crypto_conn_ref* conn_ref) {
    return client_session(credentials, host, protocol, conn_ref);
  };
  const ConnMaker make = [](ngtcp2_conn** conn, const ngtcp2_path* path, ngtcp2_callbacks callbacks, void* user_data) {
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = timestamp();
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_uni = peer_uni_streams;
    params.initial_max_stream_data_uni = uni_stream_window;
    params.initial_max_stream_data_bidi_local = bidi_stream_window;
    params.initial_max_data = connection_window;
    params.max_idle_timeout = max_idle_timeout;
    const auto dcid = random_cid(NGTCP2_MIN_INITIAL_DCIDLEN);
    const auto scid = random_cid(8);
    return ngtcp2_conn_client_new(conn, &dcid, &scid, path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                                  nullptr, user_data);
  };
  return build(path, tls, {}, make);
}

void Connection::fail(std::string text, int liberr) {
  if (failure_) return;
  failure_ = std::move(text);
  local_error_ = liberr;
  if (liberr == 0) closed_ = true;
}

void Connection::fail_from_library(int liberr) {
  switch (liberr) {
    case NGTCP2_ERR_DRAINING: {
      ngtcp2_connection_close_error error;
      ngtcp2_conn_get_connection_close_error(conn_, &error);
      PeerClose close{error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION, error.error_code,
                      std::string(view(error.reason, error.reasonlen))};
      fail(describe_peer_close(close));
      peer_close_ = std::move(close);
      return;
    }
    case NGTCP2_ERR_IDLE_CLOSE:
      timed_out_ = !failure_;
      return fail("timed out");
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      return fail("handshake timed out");
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      return fail(ngtcp2_strerror(liberr));
    case NGTCP2_ERR_CRYPTO:
      if (auto refused = certificate_failure(tls_.get())) {
        certificate_refused_ = !failure_;
        return fail(*refused, liberr);
      }
      if (const auto alert = ngtcp2_conn_get_tls_alert(conn_); alert != 0) {
        const char* name = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert));
        return fail(fmt::format("TLS handshake failed: {}", name ? name : std::to_string(alert)), liberr);
      }
      return fail("TLS handshake failed", liberr);
    default:
      return fail(ngtcp2_strerror(liberr), liberr);
  }
}

void Connection::receive(Datagram datagram) {
  if (failure_) return;
  ngtcp2_pkt_info info{};
  if (int rv = ngtcp2_conn_read_pkt(conn_, &path_.path, &info, datagram.data(), datagram.size(), timestamp()); rv != 0) {
    // A packet that cannot be decrypted or belongs to nobody changes nothing.
    if (rv == NGTCP2_ERR_DISCARD_PKT) return;
    return fail_from_library(rv);
  }
  finish_streams();
}

void Connection::flush(const DatagramSink& send) {
  if (!failure_ && !closed_) send_pending(send);
  // A failure, found just now or earlier, is told to the peer.
  if (failure_) send_failure_close(send);
}

void Connection::send_failure_close(const DatagramSink& send) {
  if (closed_) return;
  closed_ = true;
  ngtcp2_connection_close_error error;
  if (local_error_ == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&error, local_error_, nullptr, 0);
  }
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const auto n = ngtcp2_conn_write_connection_close(conn_, &storage.path, &info, packet_.data(), packet_.size(), &error,
                                                    timestamp());
  if (n > 0) send(Datagram(packet_.data(), static_cast<std::size_t>(n)));
}

Connection::Outbound* Connection::next_to_send(const std::vector<std::int64_t>& stalled, std::int64_t& stream) {
  for (auto& [id, out] : outbound_) {
    if (out.has_unsent() && std::find(stalled.begin(), stalled.end(), id) == stalled.end()) {
      stream = id;
      return &out;
    }
  }
  stream = -1;
  return nullptr;
}

std::size_t Connection::Outbound::unsent(std::span<ngtcp2_vec> vectors, std::uint64_t& bytes) {
  std::size_t count = 0;
  bytes = 0;
  std::uint64_t chunk_start = base;
  for (auto& chunk : chunks) {
    const std::uint64_t chunk_end = chunk_start + chunk.size();
    if (chunk_end > sent && count < vectors.size()) {
      const std::uint64_t skip = sent > chunk_start ? sent - chunk_start : 0;
      vectors[count++] = {reinterpret_cast<std::uint8_t*>(chunk.data()) + skip, chunk.size() - skip};
      bytes += chunk.size() - skip;
    }
    chunk_start = chunk_end;
  }
  return count;
}

void Connection::send_pending(const DatagramSink& send) {
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const auto now = timestamp();
  std::vector<std::int64_t> stalled;  // streams the library cannot take more from in this round
  // One packet a round: stream bytes while some wait, then whatever else the library has to send.
  for (;;) {
    std::int64_t stream = -1;
    Outbound* out = next_to_send(stalled, stream);
    ngtcp2_vec vectors[16];
    std::size_t count = 0;
    std::uint64_t offered = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    if (out) {
      flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      count = out->unsent(vectors, offered);
      if (out->fin && out->sent + offered == out->end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize accepted = -1;
    const auto n = ngtcp2_conn_writev_stream(conn_, &storage.path, &info, packet_.data(), packet_.size(), &accepted,
                                             flags, stream, vectors, count, now);
    if (out && accepted >= 0) {
      out->sent += static_cast<std::uint64_t>(accepted);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && static_cast<std::uint64_t>(accepted) == offered) out->fin_sent = true;
    }
    if (n == NGTCP2_ERR_WRITE_MORE) continue;
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      stalled.push_back(stream);
      continue;
    }
    if (n < 0) return fail_from_library(static_cast<int>(n));
    if (n == 0) break;
    send(Datagram(packet_.data(), static_cast<std::size_t>(n)));
  }
  ngtcp2_conn_update_pkt_tx_time(conn_, now);
}

Clock::time_point Connection::deadline() const {
  if (failure_) return Clock::time_point::max();
  const auto expiry = ngtcp2_conn_get_expiry(conn_);
  if (expiry == UINT64_MAX) return Clock::time_point::max();
  return Clock::time_point(std::chrono::nanoseconds(expiry));
}

void Connection::on_deadline() {
  if (failure_) return;
  const auto now = timestamp();
  if (ngtcp2_conn_get_expiry(conn_) > now) return;
  if (int rv = ngtcp2_conn_handle_expiry(conn_, now); rv != 0) fail_from_library(rv);
}

void Connection::close(std::uint64_t code, std::string_view reason, const DatagramSink& send) {
  if (closed_) return;
  closed_ = true;
  if (failure_ || ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) return;
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_set_application_error(&error, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                      reason.size());
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const auto n = ngtcp2_conn_write_connection_close(conn_, &storage.path, &info, packet_.data(), packet_.size(), &error,
                                                    timestamp());
  if (n > 0) send(Datagram(packet_.data(), static_cast<std::size_t>(n)));
  failure_ = "closed";
}

void Connection::keep_alive() {
  // The idle timeout both ends agreed on is the smaller of the two.
  std::uint64_t idle = max_idle_timeout;
  if (const auto* remote = ngtcp2_conn_get_remote_transport_params(conn_); remote && remote->max_idle_timeout != 0) {
    idle = std::min<std::uint64_t>(idle, remote->max_idle_timeout);
  }
  ngtcp2_conn_set_keep_alive_timeout(conn_, idle / keep_alives_per_idle_timeout);
}

void Connection::probe(const DatagramSink& send) {
  if (failure_ || closed_) return;
  // The library has no call that sends a PING; its keep-alive sends one when due.
  // Due at once, it goes out with this flush, and the usual schedule follows.
  ngtcp2_conn_set_keep_alive_timeout(conn_, 1);
  on_deadline();
  flush(send);
  keep_alive();
}

bool Connection::handshake_completed() const { return ngtcp2_conn_get_handshake_completed(conn_) != 0; }

Result<std::int64_t> Connection::open_bidi_stream() {
  std::int64_t stream = -1;
  if (int rv = ngtcp2_conn_open_bidi_stream(conn_, &stream, nullptr); rv != 0) return unexpected(std::string(ngtcp2_strerror(rv)));
  inbound_.try_emplace(stream);
  return stream;
}

void Connection::write(std::int64_t stream, std::string bytes, bool fin) {
  auto& out = outbound_[stream];
  out.end += bytes.size();
  if (!bytes.empty()) out.chunks.push_back(std::move(bytes));
  out.fin = out.fin || fin;
}

std::optional<std::int64_t> Connection::accept_uni_stream() {
  if (new_uni_streams_.empty()) return std::nullopt;
  const auto stream = new_uni_streams_.front();
  new_uni_streams_.pop_front();
  return stream;
}

const Inbound* Connection::inbound(std::int64_t stream) const {
  const auto found = inbound_.find(stream);
  return found == inbound_.end() ? nullptr : &found->second;
}

std::size_t Connection::take(std::int64_t stream, std::span<char> out) {
  const auto found = inbound_.find(stream);
  if (found == inbound_.end()) return 0;
  auto& in = found->second;
  const auto n = std::min(out.size(), in.available());
  std::memcpy(out.data(), in.bytes.data() + in.taken, n);
  in.taken += n;
  if (in.taken == in.bytes.size()) {
    in.bytes.clear();
    in.taken = 0;
  }
  if (n > 0 && !failure_) ngtcp2_conn_extend_max_stream_offset(conn_, stream, n);
  return n;
}

void Connection::drop(std::int64_t stream) {
  const auto found = inbound_.find(stream);
  if (found == inbound_.end() || found->second.dropped) return;
  auto& in = found->second;
  in.dropped = true;
  if (!failure_ && in.available() > 0) ngtcp2_conn_extend_max_stream_offset(conn_, stream, in.available());
  in.bytes = std::string();
  in.taken = 0;
  if (in.closed) {
    inbound_.erase(found);
  } else if (in.ended()) {
    finished_.push_back(stream);
    finish_streams();
  }
}

void Connection::finish_streams() {
  // By index: a close may add to the list. The list keeps its room for the next packet.
  for (std::size_t i = 0; i < finished_.size(); ++i) close_remote_stream(finished_[i]);
  finished_.clear();
}

void Connection::close_remote_stream(std::int64_t stream) {
  if (failure_) return;
  release_finished_stream(conn_, stream);
}

}  // namespace kavrel_core::quic
