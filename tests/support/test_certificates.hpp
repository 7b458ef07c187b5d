#pragma once
// A certificate authority and a server certificate made at test time, so no key
// is ever committed. The server certificate is valid for "localhost" and, unless
// told otherwise, for the addresses 127.0.0.1 and ::1.
#include <filesystem>
#include <string>

namespace kavrel_test {

struct TestCertificates {
  std::filesystem::path ca_file;           // the authority's certificate: what SSL_CERT_FILE names
  std::filesystem::path certificate_file;  // the server's certificate, signed by the authority
  std::filesystem::path key_file;          // the server's private key
};

// Writes the three PEM files into `directory`; `authority` names the CA.
TestCertificates make_test_certificates(const std::filesystem::path& directory, const std::string& authority,
                                        bool for_addresses = true);

}  // namespace kavrel_test
