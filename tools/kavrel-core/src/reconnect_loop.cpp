#include "reconnect_loop.hpp"

#include <fmt/format.h>

#include "log/log.hpp"

namespace kavrel_core {

boost::asio::awaitable<void> reconnect_loop(const Attempt& attempt, const EventSender& events,
                                            ShutdownSignal& shutdown, const ReconnectTexts& texts) {
  for (;;) {
    if (shutdown.is_set()) {
      quorvane_common::log::info(texts.target, fmt::runtime(texts.stopping));
      co_return;
    }
    // Each result is named before it is tested: GCC 12 built this loop with the
    // awaits inside the conditions into a coroutine that trapped on first resume.
    const AttemptEnd end = co_await attempt();
    if (end == AttemptEnd::ShutDown) co_return;
    events.send(Disconnected{});
    const bool slept = co_await sleep_unless_shutdown(std::chrono::steady_clock::now() + reconnect_delay, shutdown);
    if (!slept) co_return;
    quorvane_common::log::info(texts.target, fmt::runtime(texts.reconnecting));
  }
}

}  // namespace kavrel_core
