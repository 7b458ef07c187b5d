#include "notify/alert_command.hpp"

#include <fmt/format.h>

#include "display/text.hpp"
#include "record/record_line.hpp"

namespace kavrel_tui::notify {
namespace {

// Peer text as an environment value: every control character, bidirectional
// override and byte that is not UTF-8 is left out.
std::string environment_text(std::string_view text) {
  std::string value = printable(text);
  for (auto at = value.find(replacement_character); at != std::string::npos; at = value.find(replacement_character, at))
    value.erase(at, replacement_character.size());
  return value;
}

}  // namespace

CommandLine alert_command(std::vector<std::string> argv, const quorvane_common::alerts::AlertRow& row,
                          std::chrono::system_clock::time_point received) {
  CommandLine command;
  command.argv = std::move(argv);
  command.environment = {
      {"KAVREL_SYMBOL", environment_text(row.symbol)},
      {"KAVREL_TYPE", std::string(quorvane_common::alerts::to_string(row.alert_type))},
      {"KAVREL_TIER", std::string(quorvane_common::alerts::to_string(row.tier))},
      {"KAVREL_PRICE", fmt::format("{}", row.price)},
  };
  append_record_line(command.input, row, received);
  return command;
}

}  // namespace kavrel_tui::notify
