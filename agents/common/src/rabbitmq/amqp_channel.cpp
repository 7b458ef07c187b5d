/*
 * Turns channel operations into work for the broker thread. An operation packs its arguments into
 * a lambda, call() binds that to the channel's core and hands it to the connection, and the
 * awaiting coroutine gets the session's result. Handles, running calls and consumers share one
 * State, whose destruction posts the close, so a channel lasts as long as the longest-lived of
 * them.
 */
#include "rabbitmq/amqp_channel.hpp"

#include <boost/asio/this_coro.hpp>

#include "rabbitmq/amqp_connection.hpp"
#include "rabbitmq/amqp_consumer.hpp"

namespace quorvane_common::rabbitmq {

struct AmqpChannel::State {
  State(std::shared_ptr<AmqpConnection> c, std::shared_ptr<ChannelCore> ch)
      : connection(std::move(c)), core(std::move(ch)) {}
  // May run on whichever thread drops the last copy, so the close is posted rather than done here.
  // The lambda takes its own share of the core, as this State is gone by the time it runs; on a
  // dead connection the work is dropped.
  ~State() {
    connection->post([core = core](BrokerSession& session) { session.close_channel(core); });
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::shared_ptr<AmqpConnection> connection;
  std::shared_ptr<ChannelCore> core;
};

boost::asio::awaitable<Result<AmqpChannel>> AmqpChannel::open(std::shared_ptr<AmqpConnection> connection) {
  auto core = co_await connection->call<std::shared_ptr<ChannelCore>>(
      [](BrokerSession& session) { return session.open_channel(); });
  // No State exists yet, so a failed open posts no close.
  if (!core) co_return unexpected(std::move(core).error());
  co_return AmqpChannel(std::make_shared<State>(std::move(connection), std::move(*core)));
}

bool AmqpChannel::is_open() const {
  return state_ && state_->connection->is_open() && state_->core->open.load(std::memory_order_acquire);
}

// 0 for an empty handle; AMQP reserves that number for the connection itself, so it is no usable
// channel's id.
std::uint16_t AmqpChannel::id() const { return state_ ? state_->core->id : 0; }

// Runs work(session, core) on the broker thread. Terminal cancellation of one call interrupts the
// whole connection, and with it the other channels on it.
template <class T, class Work>
boost::asio::awaitable<Result<T>> AmqpChannel::call(Work work) const {
  if (!state_) co_return unexpected(std::string("no channel"));
  // The copy keeps the channel open until the broker has answered.
  auto state = state_;
  // Named first: GCC 12 destroys a capturing lambda or an aggregate built inside a co_await expression twice.
  auto bound = [core = state->core, work = std::move(work)](BrokerSession& session) { return work(session, *core); };
  co_return co_await state->connection->call<T>(std::move(bound));
}

// This and the other plain wrappers return call()'s awaitable, which is lazy and reads state_ only
// once awaited, so the handle must live until then. Arguments are moved into the lambda because
// the broker thread reads them after this function has returned.
boost::asio::awaitable<Result<Ok>> AmqpChannel::exchange_declare(std::string name, std::string type, bool durable) {
  return call<Ok>([name = std::move(name), type = std::move(type), durable](BrokerSession& s, ChannelCore& c) {
    return s.exchange_declare(c, name, type, durable);
  });
}

boost::asio::awaitable<Result<Ok>> AmqpChannel::exchange_delete(std::string name) {
  return call<Ok>([name = std::move(name)](BrokerSession& s, ChannelCore& c) { return s.exchange_delete(c, name); });
}

boost::asio::awaitable<Result<QueueInfo>> AmqpChannel::queue_declare(QueueOptions options) {
  return call<QueueInfo>(
      [options = std::move(options)](BrokerSession& s, ChannelCore& c) { return s.queue_declare(c, options); });
}

boost::asio::awaitable<Result<std::uint32_t>> AmqpChannel::queue_delete(std::string name) {
  return call<std::uint32_t>(
      [name = std::move(name)](BrokerSession& s, ChannelCore& c) { return s.queue_delete(c, name); });
}

boost::asio::awaitable<Result<Ok>> AmqpChannel::queue_bind(std::string queue, std::string exchange,
                                                           std::string routing_key) {
  return call<Ok>([queue = std::move(queue), exchange = std::move(exchange), routing_key = std::move(routing_key)](
                      BrokerSession& s, ChannelCore& c) { return s.queue_bind(c, queue, exchange, routing_key); });
}

boost::asio::awaitable<Result<Ok>> AmqpChannel::basic_qos(std::uint16_t prefetch_count) {
  return call<Ok>([prefetch_count](BrokerSession& s, ChannelCore& c) { return s.basic_qos(c, prefetch_count); });
}

boost::asio::awaitable<Result<AmqpConsumer>> AmqpChannel::basic_consume(std::string queue, std::string consumer_tag,
                                                                        DeliveryHandler handler) {
  // The consumer's own handle to this channel.
  AmqpChannel channel = *this;
  // Shared between the session's command and the AmqpConsumer returned below. It is given the
  // calling coroutine's executor, not the broker thread.
  auto core = std::make_shared<ConsumerCore>(co_await boost::asio::this_coro::executor, std::move(handler));
  // Named first: GCC 12 destroys a capturing lambda built inside a co_await expression twice.
  auto consume = [queue = std::move(queue), consumer_tag = std::move(consumer_tag), core](BrokerSession& s,
                                                                                        ChannelCore& c) {
    return s.basic_consume(c, queue, consumer_tag, core);
  };
  auto started = co_await call<Ok>(std::move(consume));
  // On failure no AmqpConsumer is made, and this coroutine's shares of the channel and the
  // consumer core go with it.
  if (!started) co_return unexpected(std::move(started).error());
  co_return AmqpConsumer(std::move(channel), std::move(core));
}

boost::asio::awaitable<Result<Ok>> AmqpChannel::basic_publish(std::string exchange, std::string routing_key,
                                                              std::string body) {
  return call<Ok>([exchange = std::move(exchange), routing_key = std::move(routing_key), body = std::move(body)](
                      BrokerSession& s, ChannelCore& c) { return s.basic_publish(c, exchange, routing_key, body); });
}

}  // namespace quorvane_common::rabbitmq
