#pragma once
// TLS 1.3 for QUIC over GnuTLS: the client's credentials and sessions, with the
// one application protocol the service speaks.
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace kavrel_core::quic {

inline constexpr std::string_view alpn = "quorvane-alerts";

struct CredentialsDeleter {
  void operator()(gnutls_certificate_credentials_t credentials) const;
};
using Credentials = std::unique_ptr<gnutls_certificate_credentials_st, CredentialsDeleter>;

struct SessionDeleter {
  void operator()(gnutls_session_t session) const;
};
using TlsSession = std::unique_ptr<gnutls_session_int, SessionDeleter>;

// The roots a client trusts: the PEM bundle named by SSL_CERT_FILE when that is
// set (as OpenSSL does for the WebSocket source), else the system's store.
quorvane_common::Result<Credentials> client_credentials();

// A TLS 1.3 session for QUIC, either end's (`flags` holds GNUTLS_CLIENT or
// GNUTLS_SERVER), offering `protocol` as its one application protocol.
quorvane_common::Result<TlsSession> quic_session(unsigned flags, gnutls_certificate_credentials_t credentials,
                                                 std::string_view protocol, unsigned alpn_flags,
                                                 ngtcp2_crypto_conn_ref* conn_ref);

// A client session that names `host` (server name indication for names; an IP
// address is checked as an address) and refuses a certificate that is not valid
// for it. `conn_ref` leads the QUIC glue from the session to its connection.
quorvane_common::Result<TlsSession> client_session(gnutls_certificate_credentials_t credentials,
                                                   const std::string& host, std::string_view protocol,
                                                   ngtcp2_crypto_conn_ref* conn_ref);

// Why the server's certificate was refused, when it was.
std::optional<std::string> certificate_failure(gnutls_session_t session);

}  // namespace kavrel_core::quic
