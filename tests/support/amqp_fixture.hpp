#pragma once
// A fixture for tests against the real broker: a run time of two threads (the
// program runs one; the library must not rely on that), a strand to run
// coroutines on, and the captured log.
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "captured_log.hpp"
#include "rabbitmq/pool.hpp"
#include "test_broker.hpp"

namespace kavrel_test {

class AmqpTest : public ::testing::Test {
 protected:
  using Level = quorvane_common::log::Level;

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_coroutine(executor, std::move(task));
  }

  std::shared_ptr<quorvane_common::rabbitmq::RabbitMQPool> connect(std::string url = test_amqp_url(),
                                                                   std::size_t slots = 1) {
    auto pool = run(quorvane_common::rabbitmq::RabbitMQPool::create({std::move(url), slots}));
    EXPECT_TRUE(pool) << pool.error().display();
    return pool ? *pool : nullptr;
  }

  quorvane_common::rabbitmq::AmqpChannel channel(quorvane_common::rabbitmq::RabbitMQPool& pool) {
    auto channel = run(pool.create_channel());
    EXPECT_TRUE(channel) << channel.error().display();
    return channel ? *channel : quorvane_common::rabbitmq::AmqpChannel();
  }

  // Where the log stands now, to look only at what comes after.
  std::size_t log_mark() const { return log.lines().size(); }

  // Level and message of every line after the mark, as "LEVEL message".
  // "LEVEL message" of each line from `mark` on; only those of `target` when one is given.
  std::vector<std::string> log_since(std::size_t mark, std::string_view target = {}) const {
    static constexpr const char* names[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    std::vector<std::string> result;
    const auto lines = log.lines();
    for (std::size_t i = mark; i < lines.size(); ++i) {
      if (!target.empty() && lines[i].target != target) continue;
      result.push_back(std::string(names[static_cast<int>(lines[i].level)]) + " " + lines[i].message);
    }
    return result;
  }

  CapturedLog log{Level::Debug};
  boost::asio::thread_pool threads{2};
  boost::asio::any_io_executor executor = boost::asio::make_strand(threads);
};

}  // namespace kavrel_test
