#pragma once
// The process-wide log facility. Every module logs through it with a level, a
// target (its module path) and a message; events above the maximum level are
// dropped before their message is formatted.
#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane_common::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Receives every event that passes the level filter, already formatted, with the
// message in its safe form: every control character written as `\u{1b}`
// (text::Escapes::LogLine). Messages carry peer text (a frame, a Close reason, a
// symbol), and a log shown with `tail -f` must not let it drive the terminal.
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Installs the sink and the maximum level; call before other threads log.
void install(Sink sink, Level max_level);

namespace detail {
extern std::atomic<Level> max_level;
void dispatch(Level level, std::string_view target, std::string_view message);
}  // namespace detail

inline bool enabled(Level level) {
  return level <= detail::max_level.load(std::memory_order_relaxed);
}

template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  detail::dispatch(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { write(Level::Error, target, f, std::forward<Args>(a)...); }
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { write(Level::Warn, target, f, std::forward<Args>(a)...); }
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { write(Level::Info, target, f, std::forward<Args>(a)...); }
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { write(Level::Debug, target, f, std::forward<Args>(a)...); }
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) { write(Level::Trace, target, f, std::forward<Args>(a)...); }

}  // namespace quorvane_common::log
