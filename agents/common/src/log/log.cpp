#include "log/log.hpp"

namespace quorvane_common::log {
namespace {
Sink& current_sink() {
  static Sink sink;
  return sink;
}
}  // namespace

namespace detail {
std::atomic<Level> max_level{Level::Off};

void dispatch(Level level, std::string_view target, std::string_view message) {
  if (auto& sink = current_sink()) sink(level, target, message);
}
}  // namespace detail

void install(Sink sink, Level max_level) {
  current_sink() = std::move(sink);
  detail::max_level.store(current_sink() ? max_level : Level::Off, std::memory_order_release);
}

}  // namespace quorvane_common::log
