#include "rabbitmq/delivery.hpp"

#include "rabbitmq/broker_session.hpp"

namespace quorvane_common::rabbitmq {

Result<Ok> Delivery::ack() const { return session_.basic_ack(channel_, delivery_tag_); }

Result<Ok> Delivery::nack() const { return session_.basic_nack(channel_, delivery_tag_, /*requeue=*/false); }

void DeliverySink::deliver(Delivery& delivery) {
  std::lock_guard lock(mutex_);
  if (handler_) handler_(delivery);
}

void DeliverySink::detach() {
  DeliveryHandler gone;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  gone.swap(handler_);
}

}  // namespace quorvane_common::rabbitmq
