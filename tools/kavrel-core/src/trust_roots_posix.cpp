#include "trust_roots.hpp"

namespace kavrel_core {

std::optional<std::string_view> builtin_trust_roots() { return std::nullopt; }

}  // namespace kavrel_core
