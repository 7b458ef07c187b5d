#pragma once
// Broker URLs carry a password in their user information; wherever such a URL is
// shown or logged, the password is replaced by a fixed mask.
#include <string>
#include <string_view>

namespace quorvane_common::rabbitmq {

inline constexpr std::string_view password_mask = "****";

// "amqp://user:secret@host/vhost" -> "amqp://user:****@host/vhost"; a URL
// without a password is returned unchanged.
std::string mask_password(std::string_view url);

}  // namespace quorvane_common::rabbitmq
