#include "quic/server_connection.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>

namespace kavrel_core::quic {
namespace {

using quorvane_common::Result;
using quorvane_common::unexpected;

// The service's transport limits: the control stream and a window to match the client's.
constexpr std::uint64_t max_idle_timeout = 30 * NGTCP2_SECONDS;
constexpr std::uint64_t bidi_stream_window = 64 * 1024;
constexpr std::uint64_t connection_window = 1024 * 1024;

void random_bytes(std::uint8_t* dest, std::size_t length) { (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, length); }

ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

}  // namespace

// The members of Connection that only the service's end uses.

std::vector<ngtcp2_cid> Connection::connection_ids() const {
  std::vector<ngtcp2_cid> ids(ngtcp2_conn_get_num_scid(conn_));
  ngtcp2_conn_get_scid(conn_, ids.data());
  return ids;
}

Result<std::int64_t> Connection::open_uni_stream() {
  std::int64_t stream = -1;
  if (int rv = ngtcp2_conn_open_uni_stream(conn_, &stream, nullptr); rv != 0) return unexpected(std::string(ngtcp2_strerror(rv)));
  return stream;
}

std::uint64_t Connection::uni_streams_left() const { return ngtcp2_conn_get_streams_uni_left(conn_); }

bool Connection::everything_acknowledged() const {
  return std::all_of(outbound_.begin(), outbound_.end(),
                     [](const auto& entry) { return entry.second.chunks.empty() && !entry.second.has_unsent(); });
}

Result<Credentials> server_credentials(const std::string& certificate_file, const std::string& key_file) {
  gnutls_certificate_credentials_t raw = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&raw); rv != 0) {
    return unexpected(fmt::format("TLS credentials: {}", gnutls_strerror(rv)));
  }
  Credentials credentials(raw);
  if (int rv = gnutls_certificate_set_x509_key_file(raw, certificate_file.c_str(), key_file.c_str(), GNUTLS_X509_FMT_PEM);
      rv != 0) {
    return unexpected(
        fmt::format("Cannot load certificate {} with key {}: {}", certificate_file, key_file, gnutls_strerror(rv)));
  }
  return credentials;
}

Result<TlsSession> server_session(gnutls_certificate_credentials_t credentials, ngtcp2_crypto_conn_ref* conn_ref) {
  // Mandatory ALPN: a client that does not offer the service's protocol is refused in the handshake.
  return quic_session(GNUTLS_SERVER, credentials, alpn, GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE,
                      conn_ref);
}

Result<std::unique_ptr<Connection>> accept_connection(const Path& path, gnutls_certificate_credentials_t credentials,
                                                      const ngtcp2_pkt_hd& initial, ConnectionIdHooks hooks,
                                                      std::optional<std::chrono::nanoseconds> idle_timeout) {
  const Connection::TlsFactory tls = [credentials](ngtcp2_crypto_conn_ref* conn_ref) {
    return server_session(credentials, conn_ref);
  };
  const Connection::ConnMaker make = [&](ngtcp2_conn** conn, const ngtcp2_path* conn_path, ngtcp2_callbacks callbacks,
                                         void* user_data) {
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = timestamp();
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = 1;  // the control stream
    params.initial_max_stream_data_bidi_remote = bidi_stream_window;
    params.initial_max_data = connection_window;
    params.max_idle_timeout =
        idle_timeout ? static_cast<ngtcp2_duration>(idle_timeout->count()) * NGTCP2_NANOSECONDS : max_idle_timeout;
    params.original_dcid = initial.dcid;
    params.stateless_reset_token_present = 1;
    random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);
    ngtcp2_cid scid{};
    scid.datalen = server_cid_length;
    random_bytes(scid.data, server_cid_length);
    return ngtcp2_conn_server_new(conn, &initial.scid, &scid, conn_path, initial.version, &callbacks, &settings,
                                  &params, nullptr, user_data);
  };
  return Connection::build(path, tls, std::move(hooks), make);
}

}  // namespace kavrel_core::quic
