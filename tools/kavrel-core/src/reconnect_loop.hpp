#pragma once
// The loop every source runs: one connection attempt after another until the
// shutdown signal, with a pause between them. Each source keeps only its own
// words and its connection code.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string_view>
#include <variant>

#include "alert_channel.hpp"
#include "consumer_event.hpp"
#include "shutdown_signal.hpp"
#include "source_failure.hpp"

namespace kavrel_core {

// How one attempt, from opening a connection to its end, ended: by the shutdown
// signal, which ends the loop, or lost, and why.
struct ShutDown {};
using AttemptEnd = std::variant<ShutDown, SourceFailure>;

struct ReconnectTexts {
  std::string_view target;
  std::string_view stopping;      // INFO, the signal seen before an attempt
  std::string_view reconnecting;  // INFO, before every attempt after the first
  std::string_view failed;        // a lost attempt, "{}" its failure's text
  // The RabbitMQ source also tells the main loop of each failure logged at
  // ERROR, with an Error carrying its detail.
  bool sends_errors = false;
};

inline constexpr std::chrono::seconds reconnect_delay{5};

// One attempt, from opening a connection to its end.
using Attempt = std::function<boost::asio::awaitable<AttemptEnd>()>;

// After a lost attempt: its failure logged once, Disconnected with the footer's
// words for it, then reconnect_delay or the signal (no pause for a failure whose
// retry may go at once); a failure not worth a reconnect ends the loop there.
// The arguments must live until the loop has ended.
boost::asio::awaitable<void> reconnect_loop(const Attempt& attempt, const EventSender& events,
                                            ShutdownSignal& shutdown, const ReconnectTexts& texts);

}  // namespace kavrel_core
