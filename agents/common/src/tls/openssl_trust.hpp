#pragma once
// The roots an OpenSSL client context trusts, the same for every connection
// that uses OpenSSL (wss and amqps): the bundle SSL_CERT_FILE names, else the
// system's store, or where the program carries roots of its own, those.
#include <optional>
#include <string>

struct ssl_ctx_st;

namespace quorvane_common {

// Loads them into the context; OpenSSL's reason when it cannot.
std::optional<std::string> trust_roots(ssl_ctx_st* context);

}  // namespace quorvane_common
