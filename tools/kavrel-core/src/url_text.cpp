#include "url_text.hpp"

#include <algorithm>

namespace kavrel_core {
namespace {

constexpr std::string_view key_name = "api_key";

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string mask_api_key(std::string_view url) {
  const auto query_start = url.find('?');
  if (query_start == std::string_view::npos) return std::string(url);
  const auto query_end = std::min(url.find('#', query_start), url.size());

  std::string masked(url.substr(0, query_start + 1));
  auto pos = query_start + 1;
  for (;;) {
    const auto end = std::min(url.find('&', pos), query_end);
    const auto parameter = url.substr(pos, end - pos);
    const auto equals = parameter.find('=');
    if (equals != std::string_view::npos && parameter.substr(0, equals) == key_name) {
      masked.append(parameter.substr(0, equals + 1)).append(api_key_mask);
    } else {
      masked.append(parameter);
    }
    if (end == query_end) break;
    masked.push_back('&');
    pos = end + 1;
  }
  masked.append(url.substr(query_end));
  return masked;
}

std::string with_api_key(std::string_view url, std::string_view key) {
  if (key.empty()) return std::string(url);
  constexpr char hex[] = "0123456789ABCDEF";
  std::string result(url);
  result.append(url.find('?') == std::string_view::npos ? "?" : "&").append(key_name).push_back('=');
  for (const char c : key) {
    if (is_unreserved(c)) {
      result.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      result.push_back('%');
      result.push_back(hex[byte >> 4]);
      result.push_back(hex[byte & 0xF]);
    }
  }
  return result;
}

}  // namespace kavrel_core
