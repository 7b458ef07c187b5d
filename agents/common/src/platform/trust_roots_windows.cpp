#include "platform/trust_roots.hpp"

namespace quorvane_common {
namespace {

// Written by the build from the certificates of Debian's ca-certificates.
constexpr std::string_view mozilla_roots =
#include "mozilla_roots.inc"
    ;

}  // namespace

std::optional<std::string_view> builtin_trust_roots() { return mozilla_roots; }

}  // namespace quorvane_common
