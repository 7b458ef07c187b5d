#pragma once
// UTF-8 to and from the UTF-16 of Windows' wide-character calls. Used by the
// Windows platform files alone.
#include <string>
#include <string_view>

namespace quorvane_common {

std::wstring wide_text(std::string_view utf8);
std::string narrow_text(std::wstring_view utf16);

}  // namespace quorvane_common
