#include "tls/openssl_trust.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "platform/environment.hpp"
#include "platform/trust_roots.hpp"

namespace quorvane_common {
namespace {

std::string openssl_reason() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return text;
}

std::optional<std::string> add_pem(X509_STORE* store, std::string_view pem) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                         &BIO_free);
  if (!input) return openssl_reason();
  for (;;) {
    const std::unique_ptr<X509, decltype(&X509_free)> root(PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr),
                                                           &X509_free);
    if (!root) break;
    if (X509_STORE_add_cert(store, root.get()) != 1) return openssl_reason();
  }
  ERR_clear_error();  // the end of the bundle reads as an error
  return std::nullopt;
}

}  // namespace

std::optional<std::string> trust_roots(ssl_ctx_st* context) {
  const auto builtin = builtin_trust_roots();
  if (!builtin) {
    if (SSL_CTX_set_default_verify_paths(context) != 1) return openssl_reason();
    return std::nullopt;
  }
  // OpenSSL's default paths would name directories of the machine that built
  // it: only the bundle SSL_CERT_FILE names, or the built-in roots.
  const auto bundle = environment_variable("SSL_CERT_FILE");
  if (bundle && !bundle->empty()) {
    if (SSL_CTX_load_verify_locations(context, bundle->c_str(), nullptr) != 1) return openssl_reason();
    return std::nullopt;
  }
  return add_pem(SSL_CTX_get_cert_store(context), *builtin);
}

}  // namespace quorvane_common
