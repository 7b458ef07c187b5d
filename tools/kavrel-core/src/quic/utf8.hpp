#pragma once
// UTF-8 validation with a reason that says where the text goes wrong.
#include <optional>
#include <string>
#include <string_view>

namespace kavrel_core::quic {

// Nothing when `text` is valid UTF-8; otherwise why not.
std::optional<std::string> utf8_error(std::string_view text);

}  // namespace kavrel_core::quic
