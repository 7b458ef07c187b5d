/*
 * Builds the GnuTLS side of a QUIC connection: trusted roots, a TLS 1.3 session bound to ngtcp2,
 * and a readable reason when the certificate check fails. A client first loads its credentials,
 * then passes them to client_session, which adds the host name and certificate check to what
 * quic_session sets up for either end. Failures come back as text results, and the owning pointers
 * free whatever was allocated up to that point.
 */
#include "quic/tls.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/trust_roots.hpp"

namespace kavrel_core::quic {
namespace {

using quorvane_common::Result;
using quorvane_common::unexpected;

// TLS 1.3 only, and without the middlebox compatibility mode QUIC forbids.
constexpr const char* priority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

std::string tls_error(std::string_view what, int code) {
  return fmt::format("{}: {}", what, gnutls_strerror(code));
}

// Only the error code matters here: this overload reports a failed parse through it instead of
// throwing, so an ordinary host name simply yields false.
bool is_ip_address(const std::string& host) {
  boost::system::error_code not_an_address;
  boost::asio::ip::make_address(host, not_an_address);
  return !not_an_address;
}

}  // namespace

// The session keeps plain pointers to `credentials` and `conn_ref`, so both must outlive it and
// `conn_ref` must not move.
Result<TlsSession> quic_session(unsigned flags, gnutls_certificate_credentials_t credentials,
                                std::string_view protocol, unsigned alpn_flags, ngtcp2_crypto_conn_ref* conn_ref) {
  gnutls_session_t raw = nullptr;
  // QUIC does not use TLS's EndOfEarlyData message, hence the extra flag.
  if (int rv = gnutls_init(&raw, flags | GNUTLS_NO_END_OF_EARLY_DATA); rv != 0) return unexpected(tls_error("TLS session", rv));
  // Ownership passes here, so each early return below frees the session; `raw` stays usable as a
  // borrowed handle.
  TlsSession session(raw);
  const bool server = (flags & GNUTLS_SERVER) != 0;
  const int configured = server ? ngtcp2_crypto_gnutls_configure_server_session(raw)
                                : ngtcp2_crypto_gnutls_configure_client_session(raw);
  if (configured != 0) return unexpected(std::string("TLS session: QUIC configuration failed"));
  if (int rv = gnutls_priority_set_direct(raw, priority, nullptr); rv != 0) return unexpected(tls_error("TLS priorities", rv));
  if (int rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials); rv != 0) {
    return unexpected(tls_error("TLS credentials", rv));
  }
  // The view need not end in a null byte, so its length travels with it; the cast only satisfies
  // GnuTLS's non-const field.
  gnutls_datum_t offered{reinterpret_cast<unsigned char*>(const_cast<char*>(protocol.data())),
                         static_cast<unsigned>(protocol.size())};
  if (int rv = gnutls_alpn_set_protocols(raw, &offered, 1, alpn_flags); rv != 0) return unexpected(tls_error("TLS ALPN", rv));
  // ngtcp2's GnuTLS callbacks read this pointer to find the connection, so it has to be set before
  // the handshake starts.
  gnutls_session_set_ptr(raw, conn_ref);
  return session;
}

void CredentialsDeleter::operator()(gnutls_certificate_credentials_t credentials) const {
  gnutls_certificate_free_credentials(credentials);
}

void SessionDeleter::operator()(gnutls_session_t session) const { gnutls_deinit(session); }

Result<Credentials> client_credentials() {
  gnutls_certificate_credentials_t raw = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&raw); rv != 0) return unexpected(tls_error("TLS credentials", rv));
  Credentials credentials(raw);
  const auto bundle = quorvane_common::environment_variable("SSL_CERT_FILE");
  // An empty variable counts as unset. Once a bundle is named, failing to load it is an error,
  // with no fallback to other roots.
  if (bundle && !bundle->empty()) {
    // The result is a count or a negative error: 3 means three certificates loaded, while 0 means
    // the file was read but held none.
    const int loaded = gnutls_certificate_set_x509_trust_file(raw, bundle->c_str(), GNUTLS_X509_FMT_PEM);
    if (loaded < 0) return unexpected(tls_error(fmt::format("Cannot load root certificates from {}", *bundle), loaded));
    if (loaded == 0) return unexpected(fmt::format("Cannot load root certificates from {}: no certificate found", *bundle));
  } else if (const auto roots = quorvane_common::builtin_trust_roots()) {
    const gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(roots->data())),
                             static_cast<unsigned>(roots->size())};
    if (int loaded = gnutls_certificate_set_x509_trust_mem(raw, &pem, GNUTLS_X509_FMT_PEM); loaded <= 0)
      return unexpected(tls_error("Cannot load the built-in root certificates", loaded));
  } else if (int loaded = gnutls_certificate_set_x509_system_trust(raw); loaded < 0) {
    return unexpected(tls_error("Cannot load the system's root certificates", loaded));
  }
  return credentials;
}

Result<TlsSession> client_session(gnutls_certificate_credentials_t credentials, const std::string& host,
                                  std::string_view protocol, ngtcp2_crypto_conn_ref* conn_ref) {
  // The mandatory flag makes the handshake fail if the peer does not agree on the protocol.
  auto session = quic_session(GNUTLS_CLIENT, credentials, protocol, GNUTLS_ALPN_MANDATORY, conn_ref);
  if (!session) return session;
  // Server name indication carries names only; an address is still what the certificate is checked against.
  if (!is_ip_address(host)) {
    if (int rv = gnutls_server_name_set(session->get(), GNUTLS_NAME_DNS, host.data(), host.size()); rv != 0) {
      return unexpected(tls_error("TLS server name", rv));
    }
  }
  // GnuTLS keeps the pointer rather than a copy, so `host` must stay alive and unchanged through
  // the handshake, where the check runs.
  gnutls_session_set_verify_cert(session->get(), host.c_str(), 0);
  return session;
}

// Meaningful only after the handshake has checked the certificate; before that the status is not
// zero either.
std::optional<std::string> certificate_failure(gnutls_session_t session) {
  const unsigned status = gnutls_session_get_verify_cert_status(session);
  if (status == 0) return std::nullopt;
  gnutls_datum_t text{};
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) != 0) {
    // Without a printed text the raw bits are reported in hex, so a status of 66 reads 0x42.
    return fmt::format("certificate verification failed (status {:#x})", status);
  }
  std::string message(reinterpret_cast<const char*>(text.data), text.size);
  // GnuTLS allocated the text, so it is released with its own function, after the copy above.
  gnutls_free(text.data);
  return fmt::format("certificate verification failed: {}", message);
}

}  // namespace kavrel_core::quic
