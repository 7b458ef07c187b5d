// kavrel: live trading alerts as a table redrawn in place in the terminal.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "main/error_report.hpp"
#include "main/options.hpp"
#include "main/startup.hpp"
#include "main/terminal.hpp"
#include "platform/environment.hpp"

namespace asio = boost::asio;
using kavrel_tui::Args;
using kavrel_tui::ParseExit;
using quorvane_common::ErrorChain;
using quorvane_common::Result;

int main(int argc, char** argv) {
  const kavrel_tui::ConsoleOutput console;
  // A terminal's standard output gets a buffer of its block size, 1 KiB for a
  // pseudo-terminal, which would split every frame of the table into several
  // writes. The mode stays what it was: line-buffered on a terminal.
  static char stdout_buffer[64 * 1024];
  std::setvbuf(stdout, stdout_buffer, kavrel_tui::output_is_terminal() ? _IOLBF : _IOFBF, sizeof stdout_buffer);

  // As UTF-8 on every system.
  const std::vector<std::string> arguments = quorvane_common::command_line_arguments(argc, argv);
  std::vector<const char*> words;
  for (const std::string& argument : arguments) words.push_back(argument.c_str());
  auto parsed = kavrel_tui::parse_args(static_cast<int>(words.size()), words.data());
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->to_stderr ? stderr : stdout);
    return exit->status;
  }

  // Every task runs on this one thread. An alert then goes from the socket to the
  // screen while it is still in this core's cache, with no hand-over between
  // threads: a pool of one thread per core took a fifth more CPU per alert in a
  // burst and showed them no faster. Blocking work has threads of its own (the
  // broker thread, name resolution).
  asio::io_context io(1);
  std::optional<Result<int, ErrorChain>> outcome;
  auto run = [&outcome](Args args) -> asio::awaitable<void> { outcome.emplace(co_await kavrel_tui::run_kavrel(std::move(args))); };
  asio::co_spawn(io, run(std::get<Args>(std::move(parsed))), [&](std::exception_ptr failure) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        outcome.emplace(quorvane_common::unexpected(ErrorChain(error.what())));
      }
    }
    // What is left ends with the program: the signal watchers, which wait for
    // good, and a source that did not stop in the time it was given.
    io.stop();
  });

  io.run();

  if (!outcome) return 1;
  if (!*outcome) {
    std::cout.flush();
    std::fputs(kavrel_tui::format_error_report(outcome->error()).c_str(), stderr);
    return 1;
  }
  return **outcome;
}
