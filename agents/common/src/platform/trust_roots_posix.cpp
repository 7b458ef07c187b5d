#include "platform/trust_roots.hpp"

namespace quorvane_common {

std::optional<std::string_view> builtin_trust_roots() { return std::nullopt; }

}  // namespace quorvane_common
