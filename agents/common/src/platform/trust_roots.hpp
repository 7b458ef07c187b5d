#pragma once
// The root certificates a TLS client trusts when SSL_CERT_FILE names no bundle.
// On POSIX systems that is the system's store, which each TLS library reads
// itself. The Windows program carries a copy of the Mozilla CA program's roots
// (Debian's ca-certificates) compiled in, and consults no store of the system:
// the same roots as the Linux program, whatever the machine's store holds.
#include <optional>
#include <string_view>

namespace quorvane_common {

// The compiled-in roots as PEM, or none where the system's store serves.
std::optional<std::string_view> builtin_trust_roots();

}  // namespace quorvane_common
