#include "rabbitmq/url_mask.hpp"

namespace quorvane_common::rabbitmq {

std::string mask_password(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_start = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority_start);
  const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  // The last "@" ends the user information: a password may itself contain "@".
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string masked(url.substr(0, authority_start + colon + 1));
  masked += password_mask;
  masked += url.substr(authority_start + at);
  return masked;
}

}  // namespace quorvane_common::rabbitmq
