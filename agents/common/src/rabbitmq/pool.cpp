#include "rabbitmq/pool.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "rabbitmq/amqp_connection.hpp"
#include "rabbitmq/connection_settings.hpp"
#include "rabbitmq/url_mask.hpp"

namespace quorvane_common::rabbitmq {
namespace {

namespace log = quorvane_common::log;

boost::asio::awaitable<Result<std::shared_ptr<AmqpConnection>>> connect(const std::string& url) {
  auto settings = parse_amqp_url(url);
  if (!settings) co_return unexpected(std::move(settings).error());
  co_return co_await AmqpConnection::open(std::move(*settings));
}

}  // namespace

RabbitMQPool::RabbitMQPool(Private, PoolConfig config, std::shared_ptr<AmqpConnection> connection,
                           std::vector<AmqpChannel> channels)
    : config_(std::move(config)), connection_(std::move(connection)) {
  for (auto& channel : channels) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->channel = std::move(channel);
  }
}

boost::asio::awaitable<PoolResult<std::shared_ptr<RabbitMQPool>>> RabbitMQPool::create(PoolConfig config) {
  log::info(log_target, "Connecting to RabbitMQ: {}", mask_password(config.url));
  // The round robin needs a slot to land on.
  if (config.pool_size == 0) co_return unexpected(CommonError::rabbitmq("Pool size must be at least 1"));
  auto connection = co_await connect(config.url);
  if (!connection) {
    co_return unexpected(CommonError::rabbitmq(fmt::format("Failed to connect: {}", connection.error())));
  }
  log::info(log_target, "Connected to RabbitMQ");
  std::vector<AmqpChannel> channels;
  for (std::size_t i = 0; i < config.pool_size; ++i) {
    auto channel = co_await AmqpChannel::open(*connection);
    if (!channel) {
      co_return unexpected(CommonError::rabbitmq(fmt::format("Failed to create channel {}: {}", i, channel.error())));
    }
    log::debug(log_target, "Created channel {}", i);
    channels.push_back(std::move(*channel));
  }
  co_return std::make_shared<RabbitMQPool>(Private{}, std::move(config), std::move(*connection), std::move(channels));
}

std::size_t RabbitMQPool::next_slot_index() {
  return next_slot_.fetch_add(1, std::memory_order_seq_cst) % slots_.size();
}

boost::asio::awaitable<PoolResult<Ok>> RabbitMQPool::ensure_connection() {
  {
    auto shared = co_await connection_lock_.lock_shared();
    if (connection_->is_open()) co_return Ok{};
  }
  auto exclusive = co_await connection_lock_.lock();
  // Another task may have reconnected while this one waited for the lock.
  if (connection_->is_open()) co_return Ok{};
  log::warn(log_target, "RabbitMQ connection is dead, attempting to reconnect...");
  auto fresh = co_await connect(config_.url);
  if (!fresh) {
    co_return unexpected(
        CommonError::rabbitmq(fmt::format("Failed to reconnect to RabbitMQ: {}", fresh.error())));
  }
  connection_ = std::move(*fresh);
  log::info(log_target, "Successfully reconnected to RabbitMQ");
  co_return Ok{};
}

boost::asio::awaitable<PoolResult<AmqpChannel>> RabbitMQPool::create_channel() {
  if (auto ensured = co_await ensure_connection(); !ensured) co_return unexpected(std::move(ensured).error());
  auto shared = co_await connection_lock_.lock_shared();
  auto channel = co_await AmqpChannel::open(connection_);
  if (!channel) co_return unexpected(CommonError::rabbitmq(fmt::format("Failed to create channel: {}", channel.error())));
  co_return std::move(*channel);
}

boost::asio::awaitable<PoolResult<AmqpChannel>> RabbitMQPool::get_channel() {
  const std::size_t index = next_slot_index();
  Slot& slot = *slots_[index];
  {
    auto shared = co_await slot.lock.lock_shared();
    if (slot.channel.is_open()) co_return co_await create_channel();
  }
  auto exclusive = co_await slot.lock.lock();
  // Another task may have repaired the slot meanwhile.
  if (slot.channel.is_open()) co_return co_await create_channel();
  auto replacement = co_await create_channel();
  if (!replacement) {
    co_return unexpected(CommonError::rabbitmq(
        fmt::format("Failed to create replacement channel for slot {}: {}", index, replacement.error().display())));
  }
  log::warn(log_target, "Replaced closed channel in pool slot {} with new channel", index);
  slot.channel = std::move(*replacement);
  co_return co_await create_channel();
}

}  // namespace quorvane_common::rabbitmq
