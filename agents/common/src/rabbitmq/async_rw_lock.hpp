#pragma once
// An asynchronous read-write lock for coroutines: many readers or one writer,
// granted in arrival order, so a waiting writer is not starved by new readers.
// Waiters are resumed on their own executors.
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>

namespace quorvane_common::rabbitmq {

class AsyncRwLock {
 public:
  // Holds the lock until destroyed.
  class Guard {
   public:
    Guard(AsyncRwLock& lock, bool exclusive) : lock_(&lock), exclusive_(exclusive) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), exclusive_(other.exclusive_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->release(exclusive_);
    }

   private:
    AsyncRwLock* lock_;
    bool exclusive_;
  };

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<Guard> lock_shared();
  boost::asio::awaitable<Guard> lock();

 private:
  // A suspended coroutine, resumed by posting to its own executor.
  struct Resumable {
    virtual ~Resumable() = default;
    virtual void resume() = 0;
  };
  struct Waiter {
    bool exclusive;
    std::unique_ptr<Resumable> coroutine;
  };

  bool try_acquire(bool exclusive);
  boost::asio::awaitable<Guard> acquire(bool exclusive);
  void release(bool exclusive);

  std::mutex mutex_;
  int readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace quorvane_common::rabbitmq
