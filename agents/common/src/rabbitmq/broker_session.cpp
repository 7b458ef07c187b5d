#include "rabbitmq/broker_session.hpp"

#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <limits>
#include <vector>

#include "rabbitmq/amqp_consumer.hpp"
#include "tls/openssl_trust.hpp"

namespace quorvane_common::rabbitmq {
namespace {

// Deliveries and closes handled per pump before queued commands get their turn.
constexpr int frames_per_pump = 64;
// An RPC the broker never answers leaves the connection in an unknown state.
constexpr timeval rpc_timeout{60, 0};

amqp_bytes_t bytes(const std::string& text) { return amqp_bytes_t{text.size(), const_cast<char*>(text.data())}; }

std::string text(amqp_bytes_t b) { return std::string(static_cast<const char*>(b.bytes), b.len); }

std::string library_error(int status) { return amqp_error_string2(status); }

// Keeps the entries alive while rabbitmq-c encodes them.
class EncodedTable {
 public:
  explicit EncodedTable(const FieldTable& table) {
    entries_.reserve(table.size());
    for (const auto& [key, value] : table) {
      amqp_table_entry_t entry{};
      entry.key = bytes(key);
      if (const auto* s = std::get_if<std::string>(&value)) {
        entry.value.kind = AMQP_FIELD_KIND_UTF8;  // 'S', a long string
        entry.value.value.bytes = bytes(*s);
      } else {
        entry.value.kind = AMQP_FIELD_KIND_I64;  // 'l', a signed 64-bit integer
        entry.value.value.i64 = std::get<std::int64_t>(value);
      }
      entries_.push_back(entry);
    }
  }
  amqp_table_t table() {
    return amqp_table_t{static_cast<int>(entries_.size()), entries_.empty() ? nullptr : entries_.data()};
  }

 private:
  std::vector<amqp_table_entry_t> entries_;
};

// The channel's consumer, if any, learns how its deliveries ended.
void end_consumer(ChannelCore& channel, StreamOutcome outcome) {
  if (!channel.consumer) return;
  channel.consumer->end(std::move(outcome));
  channel.consumer.reset();
}

}  // namespace

BrokerSession::BrokerSession(ConnectionSettings settings, std::atomic<bool>& open_flag)
    : settings_(std::move(settings)), open_flag_(open_flag), state_(amqp_new_connection()) {}

BrokerSession::~BrokerSession() {
  fail("connection dropped");
  amqp_destroy_connection(state_);
}

Result<Ok> BrokerSession::connect() {
  if (auto opened = open_socket(); !opened) return opened;
  return log_in();
}

Result<Ok> BrokerSession::open_socket() {
  if (!state_) {
    fail("out of memory");
    return unexpected(failure());
  }
  amqp_socket_t* socket = settings_.tls ? amqp_ssl_socket_new(state_) : amqp_tcp_socket_new(state_);
  if (!socket) {
    fail("could not create a socket");
    return unexpected(failure());
  }
  if (settings_.tls) {
    // rabbitmq-c verifies peer and host name but trusts no roots of its own: take
    // the program's, as every TLS connection does. A failure to load them shows
    // as a certificate that does not verify.
    auto* context = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
    trust_roots(context);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  }
  const auto timeout_ms = settings_.connection_timeout.count();
  // The field types are the system's: time_t and suseconds_t on POSIX systems, long on Windows.
  timeval timeout{static_cast<decltype(timeval::tv_sec)>(timeout_ms / 1000),
                  static_cast<decltype(timeval::tv_usec)>(timeout_ms % 1000 * 1000)};
  if (int status = amqp_socket_open_noblock(socket, settings_.host.c_str(), settings_.port, &timeout);
      status != AMQP_STATUS_OK) {
    fail(fmt::format("could not connect to {}:{}: {}", settings_.host, settings_.port, library_error(status)));
    return unexpected(failure());
  }
  return Ok{};
}

Result<Ok> BrokerSession::log_in() {
  // Without this capability the broker cancels a consumer silently when its queue goes.
  amqp_table_entry_t capability{};
  capability.key = amqp_cstring_bytes("consumer_cancel_notify");
  capability.value.kind = AMQP_FIELD_KIND_BOOLEAN;
  capability.value.value.boolean = 1;
  amqp_table_entry_t property{};
  property.key = amqp_cstring_bytes("capabilities");
  property.value.kind = AMQP_FIELD_KIND_TABLE;
  property.value.value.table = amqp_table_t{1, &capability};
  const amqp_table_t properties{1, &property};

  const amqp_rpc_reply_t reply = amqp_login_with_properties(
      state_, settings_.vhost.c_str(), settings_.channel_max, settings_.frame_max, settings_.heartbeat_seconds,
      &properties, AMQP_SASL_METHOD_PLAIN, settings_.user.c_str(), settings_.password.c_str());
  if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
    if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
      const auto* close = static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
      fail(fmt::format("login refused: server connection error {}: {}", close->reply_code, text(close->reply_text)));
    } else if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION) {
      fail(fmt::format("login failed: {}", library_error(reply.library_error)));
    } else {
      fail("login failed: unexpected reply from the broker");
    }
    return unexpected(failure());
  }
  amqp_set_rpc_timeout(state_, &rpc_timeout);
  open_flag_.store(true, std::memory_order_release);
  return Ok{};
}

void BrokerSession::fail(std::string reason) {
  if (failure_) return;
  failure_ = std::move(reason);
  open_flag_.store(false, std::memory_order_release);
  for (auto& [id, channel] : channels_) {
    channel->open.store(false, std::memory_order_release);
    channel->close_reason = *failure_;
    end_consumer(*channel, StreamError{*failure_});
  }
  channels_.clear();
}

int BrokerSession::socket() const { return amqp_get_sockfd(state_); }

bool BrokerSession::frames_pending() const {
  return amqp_frames_enqueued(state_) || amqp_data_in_buffer(state_);
}

std::chrono::milliseconds BrokerSession::wake_interval() const {
  const int heartbeat = amqp_get_heartbeat(state_);
  if (heartbeat <= 0) return std::chrono::milliseconds(30000);
  return std::chrono::milliseconds(heartbeat * 1000 / 2);
}

void BrokerSession::pump(bool socket_ready) {
  for (int n = 0; n < frames_per_pump && is_open(); ++n) {
    // Once what was read is used up, the socket is left to poll: a read that
    // finds nothing costs a system call per wake-up.
    if ((n > 0 || !socket_ready) && !frames_pending()) return;
    amqp_maybe_release_buffers(state_);
    amqp_frame_t frame;
    // A zero timeout only takes what is there, and sends a heartbeat when one is due.
    timeval now{0, 0};
    const int status = amqp_simple_wait_frame_noblock(state_, &frame, &now);
    if (status == AMQP_STATUS_TIMEOUT) return;
    if (status != AMQP_STATUS_OK) {
      fail(library_error(status));
      return;
    }
    handle_frame(frame);
  }
}

void BrokerSession::handle_frame(const amqp_frame_t& frame) {
  if (frame.frame_type != AMQP_FRAME_METHOD) return;
  const amqp_method_t& method = frame.payload.method;
  switch (method.id) {
    case AMQP_BASIC_DELIVER_METHOD:
      deliver(frame.channel, static_cast<const amqp_basic_deliver_t*>(method.decoded)->delivery_tag);
      break;
    case AMQP_CHANNEL_CLOSE_METHOD:
      answer_channel_close(frame.channel, *static_cast<const amqp_channel_close_t*>(method.decoded));
      break;
    case AMQP_CONNECTION_CLOSE_METHOD:
      answer_connection_close(*static_cast<const amqp_connection_close_t*>(method.decoded));
      break;
    case AMQP_BASIC_CANCEL_METHOD:
      // The broker cancelled the consumer: it ends; the channel stays open.
      if (auto* channel = find(frame.channel)) end_consumer(*channel, StreamEnd{});
      break;
    default:
      break;
  }
}

void BrokerSession::deliver(std::uint16_t channel_id, std::uint64_t delivery_tag) {
  // The content frames follow; they are read even when nobody consumes any more.
  amqp_message_t message;
  const amqp_rpc_reply_t reply = amqp_read_message(state_, channel_id, &message, 0);
  if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
    fail(reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION ? library_error(reply.library_error)
                                                              : std::string("unexpected frame inside a message"));
    return;
  }
  const auto it = channels_.find(channel_id);
  if (it != channels_.end() && it->second->consumer) {
    // Held here: an acknowledgement that fails the connection lets go of both.
    const auto channel = it->second;
    const auto consumer = channel->consumer;
    const std::string_view body(static_cast<const char*>(message.body.bytes), message.body.len);
    settle(*channel, *consumer, delivery_tag, consumer->decide(body));
  }
  amqp_destroy_message(&message);
}

void BrokerSession::settle(ChannelCore& channel, ConsumerCore& consumer, std::uint64_t delivery_tag,
                           Settlement settlement) {
  // A delivery arrives on an open channel of an open connection, and nothing but
  // this thread could have closed either since.
  switch (settlement) {
    case Settlement::Ack:
      if (const int status = amqp_basic_ack(state_, channel.id, delivery_tag, /*multiple=*/0);
          status != AMQP_STATUS_OK) {
        // Told before the consumer learns that the connection failed with it.
        consumer.ack_failed(library_error(status));
        (void)check_status(status);
      }
      return;
    case Settlement::Reject:
      // Its outcome changes nothing for the consumer.
      (void)check_status(amqp_basic_nack(state_, channel.id, delivery_tag, /*multiple=*/0, /*requeue=*/0));
      return;
    case Settlement::Leave:
      return;
  }
}

std::string BrokerSession::answer_channel_close(std::uint16_t channel_id, const amqp_channel_close_t& close) {
  std::string reason = fmt::format("server channel error {}: {}", close.reply_code, text(close.reply_text));
  amqp_channel_close_ok_t close_ok{};
  if (int status = amqp_send_method(state_, channel_id, AMQP_CHANNEL_CLOSE_OK_METHOD, &close_ok);
      status != AMQP_STATUS_OK) {
    fail(library_error(status));
  } else if (auto* channel = find(channel_id)) {
    end_channel(*channel, reason);
  }
  return reason;
}

std::string BrokerSession::answer_connection_close(const amqp_connection_close_t& close) {
  std::string reason = fmt::format("server connection error {}: {}", close.reply_code, text(close.reply_text));
  amqp_connection_close_ok_t close_ok{};
  amqp_send_method(state_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &close_ok);
  fail(reason);
  return reason;
}

ChannelCore* BrokerSession::find(std::uint16_t id) {
  const auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : it->second.get();
}

void BrokerSession::end_channel(ChannelCore& channel, const std::string& reason) {
  channel.open.store(false, std::memory_order_release);
  channel.close_reason = reason;
  end_consumer(channel, StreamError{reason});
  channels_.erase(channel.id);
}

Result<Ok> BrokerSession::usable(const ChannelCore& channel) const {
  if (!is_open()) return unexpected(failure());
  if (!channel.open.load(std::memory_order_acquire)) {
    return unexpected(channel.close_reason.empty() ? fmt::format("channel {} is closed", channel.id)
                                                   : channel.close_reason);
  }
  return Ok{};
}

Result<Ok> BrokerSession::check_status(int status) {
  if (status == AMQP_STATUS_OK) return Ok{};
  // A failed write leaves the connection's framing unknown.
  fail(library_error(status));
  return unexpected(failure());
}

Result<Ok> BrokerSession::check_reply(const amqp_rpc_reply_t& reply, std::uint16_t channel_id) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return Ok{};
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        return unexpected(
            answer_channel_close(channel_id, *static_cast<const amqp_channel_close_t*>(reply.reply.decoded)));
      }
      if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        return unexpected(answer_connection_close(*static_cast<const amqp_connection_close_t*>(reply.reply.decoded)));
      }
      fail(fmt::format("unexpected method 0x{:08x} from the broker", reply.reply.id));
      return unexpected(failure());
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      fail(library_error(reply.library_error));
      return unexpected(failure());
    default:
      fail("no reply from the broker");
      return unexpected(failure());
  }
}

Result<Ok> BrokerSession::close() {
  if (!is_open()) return unexpected(failure());
  const amqp_rpc_reply_t reply = amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
  auto closed = reply.reply_type == AMQP_RESPONSE_NORMAL ? Result<Ok>(Ok{}) : check_reply(reply, 0);
  fail("connection closed");
  return closed;
}

Result<std::shared_ptr<ChannelCore>> BrokerSession::open_channel() {
  if (!is_open()) return unexpected(failure());
  const int channel_max = amqp_get_channel_max(state_) > 0 ? amqp_get_channel_max(state_) : 65535;
  std::uint16_t id = last_channel_id_;
  for (int tried = 0;; ++tried) {
    if (tried == channel_max) return unexpected(fmt::format("all {} channels are in use", channel_max));
    id = static_cast<std::uint16_t>(id >= channel_max ? 1 : id + 1);
    if (!channels_.contains(id)) break;
  }
  last_channel_id_ = id;
  auto channel = std::make_shared<ChannelCore>(id);
  channels_.emplace(id, channel);
  amqp_channel_open(state_, id);
  if (auto ok = check_reply(amqp_get_rpc_reply(state_), id); !ok) return unexpected(ok.error());
  return channel;
}

void BrokerSession::close_channel(const std::shared_ptr<ChannelCore>& channel) {
  const auto it = channels_.find(channel->id);
  if (!is_open() || it == channels_.end() || it->second != channel) return;
  channel->consumer.reset();
  if (check_reply(amqp_channel_close(state_, channel->id, AMQP_REPLY_SUCCESS), channel->id)) {
    channel->open.store(false, std::memory_order_release);
    channel->close_reason = fmt::format("channel {} is closed", channel->id);
    channels_.erase(channel->id);
  }
}

Result<Ok> BrokerSession::exchange_declare(ChannelCore& channel, const std::string& name, const std::string& type,
                                           bool durable) {
  if (auto ok = usable(channel); !ok) return ok;
  amqp_exchange_declare(state_, channel.id, bytes(name), bytes(type), /*passive=*/0, durable, /*auto_delete=*/0,
                        /*internal=*/0, amqp_empty_table);
  return check_reply(amqp_get_rpc_reply(state_), channel.id);
}

Result<Ok> BrokerSession::exchange_delete(ChannelCore& channel, const std::string& name) {
  if (auto ok = usable(channel); !ok) return ok;
  amqp_exchange_delete(state_, channel.id, bytes(name), /*if_unused=*/0);
  return check_reply(amqp_get_rpc_reply(state_), channel.id);
}

Result<QueueInfo> BrokerSession::queue_declare(ChannelCore& channel, const QueueOptions& options) {
  if (auto ok = usable(channel); !ok) return unexpected(ok.error());
  EncodedTable arguments(options.arguments);
  const amqp_queue_declare_ok_t* declared =
      amqp_queue_declare(state_, channel.id, bytes(options.name), options.passive, options.durable, options.exclusive,
                         options.auto_delete, arguments.table());
  if (auto ok = check_reply(amqp_get_rpc_reply(state_), channel.id); !ok) return unexpected(ok.error());
  return QueueInfo{text(declared->queue), declared->message_count, declared->consumer_count};
}

Result<std::uint32_t> BrokerSession::queue_delete(ChannelCore& channel, const std::string& name) {
  if (auto ok = usable(channel); !ok) return unexpected(ok.error());
  const amqp_queue_delete_ok_t* deleted =
      amqp_queue_delete(state_, channel.id, bytes(name), /*if_unused=*/0, /*if_empty=*/0);
  if (auto ok = check_reply(amqp_get_rpc_reply(state_), channel.id); !ok) return unexpected(ok.error());
  return deleted->message_count;
}

Result<Ok> BrokerSession::queue_bind(ChannelCore& channel, const std::string& queue, const std::string& exchange,
                                     const std::string& routing_key) {
  if (auto ok = usable(channel); !ok) return ok;
  amqp_queue_bind(state_, channel.id, bytes(queue), bytes(exchange), bytes(routing_key), amqp_empty_table);
  return check_reply(amqp_get_rpc_reply(state_), channel.id);
}

Result<Ok> BrokerSession::basic_qos(ChannelCore& channel, std::uint16_t prefetch_count) {
  if (auto ok = usable(channel); !ok) return ok;
  amqp_basic_qos(state_, channel.id, /*prefetch_size=*/0, prefetch_count, /*global=*/0);
  return check_reply(amqp_get_rpc_reply(state_), channel.id);
}

Result<Ok> BrokerSession::basic_consume(ChannelCore& channel, const std::string& queue,
                                        const std::string& consumer_tag, std::shared_ptr<ConsumerCore> consumer) {
  if (auto ok = usable(channel); !ok) return ok;
  amqp_basic_consume(state_, channel.id, bytes(queue), bytes(consumer_tag), /*no_local=*/0, /*no_ack=*/0,
                     /*exclusive=*/0, amqp_empty_table);
  if (auto ok = check_reply(amqp_get_rpc_reply(state_), channel.id); !ok) return ok;
  channel.consumer = std::move(consumer);
  return Ok{};
}

Result<Ok> BrokerSession::basic_publish(ChannelCore& channel, const std::string& exchange,
                                        const std::string& routing_key, const std::string& body) {
  if (auto ok = usable(channel); !ok) return ok;
  amqp_basic_properties_t properties{};
  properties._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG;
  properties.content_type = amqp_cstring_bytes("application/json");
  properties.delivery_mode = 1;  // transient, like the queues it lands in
  return check_status(amqp_basic_publish(state_, channel.id, bytes(exchange), bytes(routing_key), /*mandatory=*/0,
                                         /*immediate=*/0, &properties, bytes(body)));
}

}  // namespace quorvane_common::rabbitmq
