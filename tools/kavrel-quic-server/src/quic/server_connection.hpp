#pragma once
// The service's end of a QUIC connection and its TLS: what the local alert
// service and the tests need and the program itself never does.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "quic/connection.hpp"
#include "quic/tls.hpp"
#include "result.hpp"

namespace kavrel_core::quic {

// The length of the connection IDs the service's connections hand out.
inline constexpr std::size_t server_cid_length = 18;

quorvane_common::Result<Credentials> server_credentials(const std::string& certificate_file,
                                                        const std::string& key_file);

// A server session that accepts only clients offering the service's protocol.
quorvane_common::Result<TlsSession> server_session(gnutls_certificate_credentials_t credentials,
                                                   ngtcp2_crypto_conn_ref* conn_ref);

// A connection for the client whose first Initial packet has the header
// `initial` (from ngtcp2_accept), announcing `idle_timeout` instead of the
// usual one when given.
quorvane_common::Result<std::unique_ptr<Connection>> accept_connection(
    const Path& path, gnutls_certificate_credentials_t credentials, const ngtcp2_pkt_hd& initial,
    ConnectionIdHooks hooks, std::optional<std::chrono::nanoseconds> idle_timeout = std::nullopt);

}  // namespace kavrel_core::quic
