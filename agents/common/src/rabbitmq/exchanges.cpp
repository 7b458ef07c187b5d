// Exchange operations of RabbitMQPool: declaration, the whitelist, binding and
// its repair.
#include <fmt/format.h>

#include <algorithm>

#include "log/log.hpp"
#include "rabbitmq/pool.hpp"

namespace quorvane_common::rabbitmq {
namespace {

namespace log = quorvane_common::log;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

boost::asio::awaitable<PoolResult<Ok>> RabbitMQPool::declare_fanout_exchange(std::string exchange) {
  auto channel = co_await get_channel();
  if (!channel) co_return unexpected(std::move(channel).error());
  auto declared = co_await channel->exchange_declare(exchange, "fanout", /*durable=*/true);
  if (!declared) {
    co_return unexpected(
        CommonError::rabbitmq(fmt::format("Failed to declare fanout exchange {}: {}", exchange, declared.error())));
  }
  log::info(log_target, "Declared fanout exchange: {}", exchange);
  co_return Ok{};
}

boost::asio::awaitable<PoolResult<Ok>> RabbitMQPool::bind_queue(std::string queue, std::string exchange) {
  if (std::find(KNOWN_EXCHANGES.begin(), KNOWN_EXCHANGES.end(), exchange) == KNOWN_EXCHANGES.end()) {
    co_return unexpected(CommonError::rabbitmq(
        fmt::format("Unknown exchange '{}'. Exchange must be declared in KNOWN_EXCHANGES whitelist "
                    "(common/src/rabbitmq). Known exchanges: {}",
                    exchange, fmt::join(KNOWN_EXCHANGES, ", "))));
  }
  if (auto declared = co_await declare_fanout_exchange(exchange); !declared) {
    co_return unexpected(std::move(declared).error());
  }
  auto channel = co_await get_channel();
  if (!channel) co_return unexpected(std::move(channel).error());
  auto bound = co_await channel->queue_bind(queue, exchange, "");
  if (!bound) {
    co_return unexpected(CommonError::rabbitmq(
        fmt::format("Failed to bind queue {} to exchange {}: {}", queue, exchange, bound.error())));
  }
  log::info(log_target, "Bound queue {} to exchange {}", queue, exchange);
  co_return Ok{};
}

boost::asio::awaitable<PoolResult<Ok>> RabbitMQPool::verify_binding(std::string queue, std::string exchange) {
  {
    auto channel = co_await get_channel();
    if (!channel) co_return unexpected(std::move(channel).error());
    // Binding twice is a no-op on the broker: success proves queue, exchange and binding.
    auto bound = co_await channel->queue_bind(queue, exchange, "");
    if (bound) {
      log::debug(log_target, "Verified binding: queue {} -> exchange {}", queue, exchange);
      co_return Ok{};
    }
    if (!contains(bound.error(), "NOT_FOUND") && !contains(bound.error(), "no exchange")) {
      co_return unexpected(CommonError::rabbitmq(
          fmt::format("Failed to bind queue {} to exchange {}: {}", queue, exchange, bound.error())));
    }
  }
  log::info(log_target, "Exchange {} not found while binding queue {}, re-creating exchange", exchange, queue);
  if (auto declared = co_await declare_fanout_exchange(exchange); !declared) {
    co_return unexpected(std::move(declared).error());
  }
  auto channel = co_await get_channel();
  if (!channel) co_return unexpected(std::move(channel).error());
  auto rebound = co_await channel->queue_bind(queue, exchange, "");
  if (!rebound) {
    co_return unexpected(CommonError::rabbitmq(fmt::format("Failed to bind queue {} to exchange {} after re-creating: {}",
                                                           queue, exchange, rebound.error())));
  }
  log::info(log_target, "Re-established binding: queue {} -> exchange {}", queue, exchange);
  co_return Ok{};
}

}  // namespace quorvane_common::rabbitmq
