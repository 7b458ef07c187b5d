/*
 * Makes a throwaway certificate authority and a server certificate signed by it, then writes both
 * certificates and the server's key as PEM files. Key and Certificate own their GnuTLS handles and
 * free them when they leave scope, while check turns a failing GnuTLS call into an exception. A
 * certificate is first filled in, then signed, because the signature covers every field and
 * extension set before it.
 */
#include "test_certificates.hpp"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace kavrel_test {
namespace {

// GnuTLS reports errors as negative numbers; zero and positive results count as success.
void check(int rv, std::string_view what) {
  if (rv < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
}

// Owns one private key handle. Pass it by reference: a copy would hold the same handle, and both
// destructors would free it.
struct Key {
  Key() {
    check(gnutls_x509_privkey_init(&key), "key");
    // The macro packs the curve into the argument that otherwise holds a key size in bits, so this
    // makes a P-256 key.
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0), "key");
  }
  ~Key() { gnutls_x509_privkey_deinit(key); }
  gnutls_x509_privkey_t key = nullptr;
};

// The parts both certificates share. The constructor leaves the certificate unsigned, so the
// caller can still add extensions.
struct Certificate {
  Certificate(const Key& subject, const std::string& common_name, unsigned char serial) {
    check(gnutls_x509_crt_init(&crt), "certificate");
    const std::time_t now = std::time(nullptr);
    // Only version 3 certificates can carry the extensions added later.
    check(gnutls_x509_crt_set_version(crt, 3), "version");
    check(gnutls_x509_crt_set_serial(crt, &serial, 1), "serial");
    // Valid from an hour ago, so a slightly slow clock still accepts it, until seven days from
    // now.
    check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(crt, now + 7 * 24 * 3600), "expiration");
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, common_name.data(), common_name.size()), "name");
    check(gnutls_x509_crt_set_key(crt, subject.key), "public key");
  }
  ~Certificate() { gnutls_x509_crt_deinit(crt); }
  gnutls_x509_crt_t crt = nullptr;
};

// Takes certificates and keys alike, as their export functions share one signature. The export
// allocates the buffer, so it is freed here; the temporary stream closes the file at the end of
// its statement.
template <class Export, class Object>
void write_pem(const std::filesystem::path& path, Export export_pem, Object object) {
  gnutls_datum_t pem{};
  check(export_pem(object, GNUTLS_X509_FMT_PEM, &pem), "export");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pem.data), pem.size);
  gnutls_free(pem.data);
}

void add_ip(gnutls_x509_crt_t crt, int family, const char* text) {
  unsigned char bytes[16];
  inet_pton(family, text, bytes);
  check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, bytes, family == AF_INET ? 4 : 16,
                                             GNUTLS_FSAN_APPEND),
        "IP address");
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& directory, const std::string& authority,
                                        bool for_addresses) {
  Key ca_key;
  Certificate ca(ca_key, authority, 1);
  // 1 marks an authority, and -1 sets no limit on the length of the chain below it.
  check(gnutls_x509_crt_set_basic_constraints(ca.crt, 1, -1), "constraints");
  check(gnutls_x509_crt_set_key_usage(ca.crt, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN), "usage");
  // A fixed identifier, not a hash of the key. The same bytes go into the server certificate as
  // its authority's id, which lets a verifier match the two.
  unsigned char ca_id[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  check(gnutls_x509_crt_set_subject_key_id(ca.crt, ca_id, sizeof ca_id), "key id");
  // The authority is its own issuer, so it signs itself with its own key.
  check(gnutls_x509_crt_sign2(ca.crt, ca.crt, ca_key.key, GNUTLS_DIG_SHA256, 0), "sign authority");

  Key server_key;
  Certificate server(server_key, "localhost", 2);
  check(gnutls_x509_crt_set_basic_constraints(server.crt, 0, -1), "constraints");
  check(gnutls_x509_crt_set_key_usage(server.crt, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage");
  check(gnutls_x509_crt_set_key_purpose_oid(server.crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
  check(gnutls_x509_crt_set_subject_alt_name(server.crt, GNUTLS_SAN_DNSNAME, "localhost", 9, GNUTLS_FSAN_APPEND), "name");
  if (for_addresses) {
    add_ip(server.crt, AF_INET, "127.0.0.1");
    add_ip(server.crt, AF_INET6, "::1");
  }
  check(gnutls_x509_crt_set_authority_key_id(server.crt, ca_id, sizeof ca_id), "authority id");
  check(gnutls_x509_crt_sign2(server.crt, ca.crt, ca_key.key, GNUTLS_DIG_SHA256, 0), "sign server");

  // An ofstream does not create missing directories, so this comes before the writes.
  std::filesystem::create_directories(directory);
  TestCertificates files{directory / "ca.pem", directory / "server.pem", directory / "server-key.pem"};
  write_pem(files.ca_file, gnutls_x509_crt_export2, ca.crt);
  write_pem(files.certificate_file, gnutls_x509_crt_export2, server.crt);
  write_pem(files.key_file, gnutls_x509_privkey_export2, server_key.key);
  return files;
}

}  // namespace kavrel_test
