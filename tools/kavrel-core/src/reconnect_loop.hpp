#pragma once
// The loop every source runs: one connection attempt after another until the
// shutdown signal, with a pause between them. Each source keeps only its own
// words and its connection code.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string_view>

#include "alert_channel.hpp"
#include "consumer_event.hpp"
#include "shutdown_signal.hpp"

namespace kavrel_core {

// How one attempt, from opening a connection to its end, ended.
enum class AttemptEnd {
  ShutDown,  // by the shutdown signal: the loop ends
  Lost,      // by a failure, which the attempt has logged: the loop goes on
};

struct ReconnectTexts {
  std::string_view target;
  std::string_view stopping;      // INFO, the signal seen before an attempt
  std::string_view reconnecting;  // INFO, before every attempt after the first
};

inline constexpr std::chrono::seconds reconnect_delay{5};

// One attempt, from opening a connection to its end.
using Attempt = std::function<boost::asio::awaitable<AttemptEnd>()>;

// After a lost attempt: Disconnected, then reconnect_delay or the signal. The
// arguments must live until the loop has ended.
boost::asio::awaitable<void> reconnect_loop(const Attempt& attempt, const EventSender& events,
                                            ShutdownSignal& shutdown, const ReconnectTexts& texts);

}  // namespace kavrel_core
