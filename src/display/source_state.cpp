#include "display/source_state.hpp"

#include <fmt/format.h>

namespace kavrel_tui {

bool SourceState::set_connected(bool connected, TimePoint now) {
  const State state = connected ? State::Live : State::Disconnected;
  if (state == state_) return false;
  state_ = state;
  since_ = now;
  return true;
}

void SourceState::append_text(TimePoint now, const Theme& theme, std::string& styled, std::string& plain) const {
  const auto add = [&](std::string_view style, std::string_view text) {
    styled += style;
    styled += text;
    styled += theme.reset;
    styled += theme.dim;
    plain += text;
  };
  switch (state_) {
    case State::Connecting:
      add(theme.caution, "connecting " + elapsed_text(now - since_));
      break;
    case State::Disconnected:
      add(theme.down, "disconnected " + elapsed_text(now - since_));
      break;
    case State::Live:
      add(theme.up, "live");
      if (last_alert_ && now - *last_alert_ >= quiet_after) {
        styled += ", ";
        plain += ", ";
        add(theme.caution, "last alert " + elapsed_text(now - *last_alert_) + " ago");
      }
      break;
  }
}

std::string elapsed_text(std::chrono::system_clock::duration elapsed) {
  // A clock set back shows no time rather than a negative one.
  const auto seconds = std::max<std::int64_t>(std::chrono::floor<std::chrono::seconds>(elapsed).count(), 0);
  const auto hours = seconds / 3600;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

}  // namespace kavrel_tui
