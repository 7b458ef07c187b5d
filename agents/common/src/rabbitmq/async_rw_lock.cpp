/*
 * Grants a read-write lock to coroutines without blocking a thread while they wait. try_acquire()
 * settles the uncontended case at once; otherwise acquire() suspends the coroutine and queues it
 * in waiters_. When a Guard dies, release() hands the lock to the front of the queue and then
 * resumes those coroutines. The counters, the flag and the queue are shared state under mutex_.
 */
#include "rabbitmq/async_rw_lock.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace quorvane_common::rabbitmq {

bool AsyncRwLock::try_acquire(bool exclusive) {
  // The caller must hold mutex_. A non-empty queue refuses even a reader that could share the
  // lock, or it would overtake a waiting writer.
  if (writer_ || !waiters_.empty()) return false;
  if (exclusive) {
    if (readers_ > 0) return false;
    writer_ = true;
  } else {
    ++readers_;
  }
  return true;
}

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::acquire(bool exclusive) {
  {
    std::lock_guard lock(mutex_);
    if (try_acquire(exclusive)) co_return Guard(*this, exclusive);
  }
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [this, exclusive](auto handler) {
        using Handler = decltype(handler);
        struct Suspended final : Resumable {
          explicit Suspended(Handler h) : handler(std::move(h)) {}
          void resume() override {
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, std::move(handler));
          }
          Handler handler;
        };
        auto coroutine = std::make_unique<Suspended>(std::move(handler));
        // The mutex was free while the coroutine suspended, so the state must be tested again
        // under the same lock that queues the waiter; otherwise a release in between would leave
        // it asleep.
        std::unique_lock lock(mutex_);
        // Released between the first look and now: take it at once.
        if (try_acquire(exclusive)) {
          lock.unlock();
          coroutine->resume();
          return;
        }
        waiters_.push_back(Waiter{exclusive, std::move(coroutine)});
      },
      boost::asio::use_awaitable);
  // The releaser has already counted this waiter in.
  co_return Guard(*this, exclusive);
}

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock_shared() { return acquire(false); }

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::lock() { return acquire(true); }

void AsyncRwLock::release(bool exclusive) {
  std::vector<std::unique_ptr<Resumable>> granted;
  {
    std::lock_guard lock(mutex_);
    if (exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    // Grants are counted before anyone resumes, so no newcomer slips in. With reader, reader,
    // writer queued after a writer leaves, readers_ becomes 2 and the loop stops at the writer.
    while (!waiters_.empty() && !writer_) {
      Waiter& next = waiters_.front();
      if (next.exclusive) {
        if (readers_ > 0) break;
        writer_ = true;
      } else {
        ++readers_;
      }
      granted.push_back(std::move(next.coroutine));
      waiters_.pop_front();
    }
  }
  // Each waiter resumes on its own executor.
  for (auto& coroutine : granted) coroutine->resume();
}

}  // namespace quorvane_common::rabbitmq
