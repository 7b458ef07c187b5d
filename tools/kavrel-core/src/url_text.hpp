#pragma once
// The API key inside an endpoint URL: appending it safely and keeping it out of
// every text a person can see.
#include <string>
#include <string_view>

namespace kavrel_core {

// Stands in for the key wherever a URL is shown or logged.
inline constexpr std::string_view api_key_mask = "***";

// The URL with the value of every `api_key` query parameter replaced by the mask.
std::string mask_api_key(std::string_view url);

// The URL with the key appended as the query parameter `api_key` ("&" when the URL
// already contains a "?", else "?"). Every key character outside the unreserved
// set is percent-encoded, so a key cannot add or cut parameters; an empty key
// leaves the URL unchanged.
std::string with_api_key(std::string_view url, std::string_view key);

}  // namespace kavrel_core
