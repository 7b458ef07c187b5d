#pragma once
// Whether the alert source is live, and for how long it has not been, as the
// footer shows it: a dead feed must never look like a quiet market.
#include <chrono>
#include <optional>
#include <string>

#include "display/theme.hpp"

namespace kavrel_tui {

class SourceState {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Silent this long while live, the footer also tells when the last alert came.
  static constexpr std::chrono::seconds quiet_after{60};

  // Connecting since `start`.
  explicit SourceState(TimePoint start) : since_(start) {}

  // True when the state changed: a repeated Connected keeps its first moment.
  bool set_connected(bool connected, TimePoint now);
  void alert_arrived(TimePoint now) { last_alert_ = now; }

  // The footer's segment at `now`: the state in its style, the rest plain.
  // `styled` ends in the footer's own dim style; `plain` is the same text
  // without escape sequences, for its width.
  void append_text(TimePoint now, const Theme& theme, std::string& styled, std::string& plain) const;

 private:
  enum class State { Connecting, Live, Disconnected };

  State state_ = State::Connecting;
  TimePoint since_;
  std::optional<TimePoint> last_alert_;
};

// "0:42", "12:05", "1:02:03": whole seconds, never negative.
std::string elapsed_text(std::chrono::system_clock::duration elapsed);

}  // namespace kavrel_tui
