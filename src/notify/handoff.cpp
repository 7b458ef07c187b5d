#include "notify/handoff.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "log/log.hpp"
#include "notify/alert_command.hpp"

namespace kavrel_tui {
namespace {

constexpr std::string_view target = "kavrel_tui::handoff";
constexpr std::string_view placeholder = "{symbol}";
constexpr std::size_t longest_symbol = 12;

}  // namespace

bool symbol_for_handoff(std::string_view symbol) {
  const auto alphanumeric = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  // A leading '-' would read as an option to the program, a ".." as a step up in a path.
  return !symbol.empty() && symbol.size() <= longest_symbol && alphanumeric(symbol.front()) &&
         symbol.find("..") == std::string_view::npos &&
         std::ranges::all_of(symbol, [&](char c) { return alphanumeric(c) || c == '.' || c == '-' || c == '/'; });
}

std::vector<std::string> handoff_arguments(const std::vector<std::string>& command, std::string_view symbol) {
  std::vector<std::string> argv = command;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    std::string& argument = argv[i];
    for (auto at = argument.find(placeholder); at != std::string::npos; at = argument.find(placeholder, at + symbol.size()))
      argument.replace(at, placeholder.size(), symbol);
  }
  return argv;
}

Handoff::Handoff(const boost::asio::any_io_executor& executor, HandoffConfig config)
    : config_(std::move(config)),
      commands_(executor, std::chrono::milliseconds(config_.timeout_ms), [this] {
        quorvane_common::log::warn(target, "Hand-off command {} still ran after {} ms and was ended",
                                   config_.command.front(), config_.timeout_ms);
      }) {}

Handoff::Outcome Handoff::hand_off(const quorvane_common::alerts::AlertRow& row) {
  if (config_.command.empty()) return {"no [handoff] command is set", true};
  if (!symbol_for_handoff(row.symbol)) {
    quorvane_common::log::warn(target, "Hand-off refused: not a plain symbol (letters, digits, '.', '-', '/')");
    return {"hand-off refused: not a plain symbol (letters, digits, . - /)", true};
  }
  if (commands_.running() >= config_.max_running)
    return {fmt::format("hand-off busy: {} still run", commands_.running()), true};
  const auto command = notify::alert_command(handoff_arguments(config_.command, row.symbol), row,
                                             std::chrono::system_clock::now());
  if (auto started = commands_.start(command); !started) {
    quorvane_common::log::error(target, "Hand-off command {} cannot start: {}", config_.command.front(),
                                started.error());
    return {"hand-off cannot start: " + started.error(), true};
  }
  quorvane_common::log::info(target, "Hand-off of {} to {}", row.symbol, config_.command.front());
  return {fmt::format("{} handed off", row.symbol), false};
}

}  // namespace kavrel_tui
