#include "rabbitmq/delivery_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane_common::rabbitmq {

boost::asio::awaitable<StreamItem> DeliveryStream::next() {
  auto [error, item] = co_await async_next(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return outcome(error, std::move(item));
}

}  // namespace quorvane_common::rabbitmq
