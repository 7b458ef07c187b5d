#pragma once
// The RabbitMQ broker of the test run (scripts/broker): its URL, its own
// command-line tool, and names that parallel tests do not share.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel_test {

// $KAVREL_TEST_AMQP_URL, else the broker's default address.
std::string test_amqp_url();
// The port of test_amqp_url().
std::uint16_t test_amqp_port();
// The test URL with another port (a forwarder's) and the same user and vhost.
std::string amqp_url_with_port(std::uint16_t port);

// Runs rabbitmqctl against the test broker (scripts/broker ctl -q ...) and
// returns its standard output; a failure fails the test.
std::string broker_ctl(const std::vector<std::string>& args);
// The rows of a rabbitmqctl listing, split at tabs, headers left out.
std::vector<std::vector<std::string>> broker_list(const std::vector<std::string>& args);
// Has the broker close the client connection that comes from this local port.
void close_broker_connection(std::uint16_t peer_port, const std::string& reason);

// prefix + this process's id + a counter: queue names no other test uses.
std::string unique_name(std::string_view prefix);

// Starts a coroutine on the executor; its result arrives in the future.
template <class T>
std::future<T> start_coroutine(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  boost::asio::co_spawn(
      executor,
      [](std::shared_ptr<std::promise<T>> done, boost::asio::awaitable<T> task) -> boost::asio::awaitable<void> {
        done->set_value(co_await std::move(task));
      }(done, std::move(task)),
      boost::asio::detached);
  return result;
}

// Runs a coroutine on the executor and waits for its result.
template <class T>
T run_coroutine(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
  return start_coroutine(executor, std::move(task)).get();
}

// Polls the condition until it holds or the time is up.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kavrel_test
