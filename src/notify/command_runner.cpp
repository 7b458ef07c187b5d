#include "notify/command_runner.hpp"

namespace kavrel_tui::notify {

namespace asio = boost::asio;

CommandRunner::CommandRunner(const asio::any_io_executor& executor, std::chrono::milliseconds timeout,
                             std::function<void()> timed_out)
    : executor_(executor), timeout_(timeout), on_timeout_(std::move(timed_out)) {}

CommandRunner::~CommandRunner() { stop(); }

quorvane_common::Result<quorvane_common::Ok, std::string> CommandRunner::start(const CommandLine& command) {
  const std::uint64_t id = next_id_++;
  auto process = Process::start(executor_, command, [this, id] { running_.erase(id); });
  if (!process) return quorvane_common::unexpected(std::move(process).error());
  Running& running = running_[id];
  running.process = std::move(process).value();
  running.deadline = std::make_unique<asio::steady_timer>(executor_, timeout_);
  running.deadline->async_wait([this, id](boost::system::error_code error) {
    if (!error) timed_out(id);
  });
  return quorvane_common::Ok{};
}

void CommandRunner::timed_out(std::uint64_t id) {
  const auto running = running_.find(id);
  if (running == running_.end()) return;
  if (on_timeout_) on_timeout_();
  running->second.process->end();
}

void CommandRunner::stop() {
  for (auto& [id, running] : running_) running.process->end();
  running_.clear();
}

}  // namespace kavrel_tui::notify
