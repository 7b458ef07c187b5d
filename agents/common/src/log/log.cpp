/*
 * Holds the process's one sink and hands it the messages that passed the level filter, escaping
 * those that need it and passing the rest on uncopied.
 */
#include "log/log.hpp"

#include "text/escape.hpp"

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
  auto& sink = current_sink();
  if (!sink) return;
  if (!text::needs_escaping(message, text::Escapes::LogLine)) return sink(level, target, message);
  std::string escaped;
  escaped.reserve(message.size() + 16);
  text::append_escaped(escaped, message, text::Escapes::LogLine);
  sink(level, target, escaped);
}
}  // namespace detail

void install(Sink sink, Level max_level) {
  current_sink() = std::move(sink);
  // Tests the stored sink, as the parameter has been moved from. Without a sink the level is Off,
  // so enabled() rejects Error through Trace before formatting.
  detail::max_level.store(current_sink() ? max_level : Level::Off, std::memory_order_release);
}

}  // namespace quorvane_common::log
