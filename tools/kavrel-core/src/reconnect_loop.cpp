#include "reconnect_loop.hpp"

#include <fmt/format.h>

#include "log/log.hpp"

namespace kavrel_core {

namespace logging = quorvane_common::log;

boost::asio::awaitable<void> reconnect_loop(const Attempt& attempt, const EventSender& events,
                                            ShutdownSignal& shutdown, const ReconnectTexts& texts) {
  for (;;) {
    if (shutdown.is_set()) {
      logging::info(texts.target, fmt::runtime(texts.stopping));
      co_return;
    }
    // Each result is named before it is tested: GCC 12 built this loop with the
    // awaits inside the conditions into a coroutine that trapped on first resume.
    const AttemptEnd end = co_await attempt();
    const auto* failure = std::get_if<SourceFailure>(&end);
    if (!failure) co_return;
    logging::write(failure->level, texts.target, fmt::runtime(texts.failed), failure->text());
    if (texts.sends_errors && failure->level == logging::Level::Error) events.send(Error{failure->detail.value_or("")});
    events.send(Disconnected{failure->reason()});
    if (!failure->worth_reconnecting) co_return;
    const std::chrono::steady_clock::duration pause =
        failure->retry_at_once ? std::chrono::steady_clock::duration::zero() : reconnect_delay;
    const bool slept = co_await sleep_unless_shutdown(std::chrono::steady_clock::now() + pause, shutdown);
    if (!slept) co_return;
    logging::info(texts.target, fmt::runtime(texts.reconnecting));
  }
}

}  // namespace kavrel_core
