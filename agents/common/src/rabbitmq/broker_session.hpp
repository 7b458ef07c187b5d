#pragma once
// The blocking side of one AMQP connection. Only its AmqpConnection's broker
// thread touches a BrokerSession (rabbitmq-c is not thread-safe), and with it the
// consumers' handlers it calls and the settlements they decide.
//
// Every failure is the client's error text; a channel closed by the broker reads
// "server channel error 404: NOT_FOUND - ...", so the broker's reply text is
// always part of it.
#include <amqp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "rabbitmq/connection_settings.hpp"
#include "rabbitmq/field_table.hpp"
#include "result.hpp"

namespace quorvane_common::rabbitmq {

class ConsumerCore;
enum class Settlement;

// One channel, shared between the broker thread and the channel's handles.
struct ChannelCore {
  explicit ChannelCore(std::uint16_t id_) : id(id_) {}
  const std::uint16_t id;
  std::atomic<bool> open{true};
  // Broker thread only: why it closed, and the consumer its deliveries go to, if any.
  std::string close_reason;
  std::shared_ptr<ConsumerCore> consumer;
};

struct QueueOptions {
  std::string name;
  bool passive = false;
  bool durable = false;
  bool exclusive = false;
  bool auto_delete = false;
  FieldTable arguments;
};

struct QueueInfo {
  std::string name;
  std::uint32_t message_count = 0;
  std::uint32_t consumer_count = 0;
};

class BrokerSession {
 public:
  // open_flag mirrors is_open() for other threads.
  BrokerSession(ConnectionSettings settings, std::atomic<bool>& open_flag);
  ~BrokerSession();
  BrokerSession(const BrokerSession&) = delete;
  BrokerSession& operator=(const BrokerSession&) = delete;

  // Opens the socket (TLS when asked) and logs in; the two steps apart for an
  // owner that must reach the socket in between.
  Result<Ok> connect();
  Result<Ok> open_socket();
  Result<Ok> log_in();

  bool is_open() const { return !failure_; }
  const std::string& failure() const { return *failure_; }
  // Marks the connection dead: every channel closes and every stream gets the reason.
  void fail(std::string reason);

  int socket() const;
  // Frames already read or decoded that poll() would not report.
  bool frames_pending() const;
  // How long the thread may sleep and still keep heartbeats going.
  std::chrono::milliseconds wake_interval() const;
  // Reads and handles up to a batch of frames that are already available. The
  // socket itself is read only when `socket_ready` (poll saw data, or a heartbeat
  // may be due); otherwise only frames already buffered are handled.
  void pump(bool socket_ready = true);

  // A goodbye with a round trip: everything sent before has reached the broker.
  Result<Ok> close();

  Result<std::shared_ptr<ChannelCore>> open_channel();
  // Closes a channel its handles no longer need; a channel already closed is left alone.
  void close_channel(const std::shared_ptr<ChannelCore>& channel);

  Result<Ok> exchange_declare(ChannelCore& channel, const std::string& name, const std::string& type, bool durable);
  Result<Ok> exchange_delete(ChannelCore& channel, const std::string& name);
  Result<QueueInfo> queue_declare(ChannelCore& channel, const QueueOptions& options);
  Result<std::uint32_t> queue_delete(ChannelCore& channel, const std::string& name);
  Result<Ok> queue_bind(ChannelCore& channel, const std::string& queue, const std::string& exchange,
                        const std::string& routing_key);
  Result<Ok> basic_qos(ChannelCore& channel, std::uint16_t prefetch_count);
  // Starts a consumer with manual acknowledgement whose deliveries go to `consumer`.
  Result<Ok> basic_consume(ChannelCore& channel, const std::string& queue, const std::string& consumer_tag,
                           std::shared_ptr<ConsumerCore> consumer);
  Result<Ok> basic_publish(ChannelCore& channel, const std::string& exchange, const std::string& routing_key,
                           const std::string& body);

 private:
  Result<Ok> usable(const ChannelCore& channel) const;
  // Turns an RPC's reply into a result; a close from the broker is answered and recorded.
  Result<Ok> check_reply(const amqp_rpc_reply_t& reply, std::uint16_t channel_id);
  Result<Ok> check_status(int status);
  void handle_frame(const amqp_frame_t& frame);
  // The broker closed a channel or the connection: answered, recorded, and the
  // reason returned as errors carry it, wherever the close arrived.
  std::string answer_channel_close(std::uint16_t channel_id, const amqp_channel_close_t& close);
  std::string answer_connection_close(const amqp_connection_close_t& close);
  void deliver(std::uint16_t channel_id, std::uint64_t delivery_tag);
  // Carries out what the consumer's handler decided for a delivery.
  void settle(ChannelCore& channel, ConsumerCore& consumer, std::uint64_t delivery_tag, Settlement settlement);
  void end_channel(ChannelCore& channel, const std::string& reason);
  ChannelCore* find(std::uint16_t id);

  ConnectionSettings settings_;
  std::atomic<bool>& open_flag_;
  amqp_connection_state_t state_;
  std::optional<std::string> failure_;
  std::map<std::uint16_t, std::shared_ptr<ChannelCore>> channels_;
  std::uint16_t last_channel_id_ = 0;
};

}  // namespace quorvane_common::rabbitmq
