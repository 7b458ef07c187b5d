#include "blocking_call.hpp"

#include <algorithm>

namespace kavrel_core::detail {

AbandonedCalls::AbandonedCalls(boost::asio::execution_context& context) : service(context) {}

void AbandonedCalls::add(const std::shared_ptr<CallWaiter>& waiter) {
  std::lock_guard lock(mutex_);
  // Calls already answered leave only expired entries behind: the list stays as
  // short as the calls in flight.
  std::erase_if(waiters_, [](const auto& entry) { return entry.expired(); });
  waiters_.push_back(waiter);
}

void AbandonedCalls::shutdown() {
  std::vector<std::weak_ptr<CallWaiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (const auto& entry : waiters) {
    if (auto waiter = entry.lock()) waiter->abandon();
  }
}

}  // namespace kavrel_core::detail
