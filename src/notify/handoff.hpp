#pragma once
// The hand-off: o runs the [handoff] command for the selected alert's symbol,
// for example to load it in a charting platform. The symbol is put in place of
// {symbol} in the arguments only when it is made of letters, digits, ".", "-"
// and "/" (at most 12), so no alert can add an option or a path of its own.
// Started like a notify command and never waited on.
#include <boost/asio/any_io_executor.hpp>

#include <string>
#include <string_view>

#include "alerts/alert_row.hpp"
#include "notify/command_runner.hpp"
#include "notify/notify_config.hpp"

namespace kavrel_tui {

class Handoff {
 public:
  Handoff(const boost::asio::any_io_executor& executor, HandoffConfig config);

  struct Outcome {
    std::string notice;  // for the footer
    bool problem = false;
  };
  Outcome hand_off(const quorvane_common::alerts::AlertRow& row);

  // Ends the commands still running.
  void stop() { commands_.stop(); }

 private:
  HandoffConfig config_;
  notify::CommandRunner commands_;
};

// Whether a symbol may stand in a command's arguments: letters, digits, '.', '-'
// and '/', at most 12, starting with a letter or digit, with no "..".
bool symbol_for_handoff(std::string_view symbol);

// The arguments with every {symbol} replaced; the program itself is left as written.
std::vector<std::string> handoff_arguments(const std::vector<std::string>& command, std::string_view symbol);

}  // namespace kavrel_tui
