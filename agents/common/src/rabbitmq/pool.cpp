#include "rabbitmq/pool.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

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

// url, then the other nodes.
std::vector<std::string> addresses_of(const PoolConfig& config) {
  std::vector<std::string> all{config.url};
  all.insert(all.end(), config.other_urls.begin(), config.other_urls.end());
  return all;
}

}  // namespace

RabbitMQPool::RabbitMQPool(Private, PoolConfig config, std::size_t address,
                           std::shared_ptr<AmqpConnection> connection, std::vector<AmqpChannel> channels)
    : config_(std::move(config)), address_(address), connection_(std::move(connection)) {
  for (auto& channel : channels) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->channel = std::move(channel);
  }
}

boost::asio::awaitable<PoolResult<std::shared_ptr<RabbitMQPool>>> RabbitMQPool::create(PoolConfig config) {
  log::info(log_target, "Connecting to RabbitMQ: {}", mask_password(config.url));
  // The round robin needs a slot to land on.
  if (config.pool_size == 0) co_return unexpected(CommonError::rabbitmq("Pool size must be at least 1"));
  const auto all = addresses_of(config);
  // Of several addresses, every one is checked before any is used, and named.
  if (all.size() > 1) {
    for (const auto& url : all) {
      if (auto settings = parse_amqp_url(url); !settings) {
        co_return unexpected(
            CommonError::rabbitmq(fmt::format("Failed to connect: {}: {}", mask_password(url), settings.error())));
      }
    }
  }
  // A cluster is reached through the first of its nodes that answers.
  std::size_t address = 0;
  auto connection = co_await connect(all[address]);
  std::vector<std::string> failures;
  while (!connection && address + 1 < all.size()) {
    failures.push_back(fmt::format("{}: {}", mask_password(all[address]), connection.error()));
    ++address;
    log::info(log_target, "Connecting to RabbitMQ: {}", mask_password(all[address]));
    connection = co_await connect(all[address]);
  }
  if (!connection) {
    if (failures.empty()) {
      co_return unexpected(CommonError::rabbitmq(fmt::format("Failed to connect: {}", connection.error())));
    }
    failures.push_back(fmt::format("{}: {}", mask_password(all[address]), connection.error()));
    co_return unexpected(CommonError::rabbitmq(fmt::format("Failed to connect: {}", fmt::join(failures, "; "))));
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
  co_return std::make_shared<RabbitMQPool>(Private{}, std::move(config), address, std::move(*connection),
                                          std::move(channels));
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
  const auto all = addresses_of(config_);
  if (all.size() > 1) {
    // The node that died is likely still down: the next one is tried first.
    address_ = (address_ + 1) % all.size();
    log::info(log_target, "Connecting to RabbitMQ: {}", mask_password(all[address_]));
  }
  auto fresh = co_await connect(all[address_]);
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
