#include "notify/notifier.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "display/text.hpp"
#include "log/log.hpp"
#include "record/record_line.hpp"

namespace kavrel_tui {
namespace {

namespace asio = boost::asio;
using quorvane_common::alerts::AlertRow;

constexpr std::string_view target = "kavrel_tui::notify";
constexpr auto minute = std::chrono::minutes(1);

// Peer text as an environment value: every control character, bidirectional
// override and byte that is not UTF-8 is left out.
std::string environment_text(std::string_view text) {
  std::string value = printable(text);
  for (auto at = value.find(replacement_character); at != std::string::npos; at = value.find(replacement_character, at))
    value.erase(at, replacement_character.size());
  return value;
}

notify::CommandLine command_for(const std::vector<std::string>& argv, const AlertRow& row,
                                std::chrono::system_clock::time_point received) {
  notify::CommandLine command;
  command.argv = argv;
  command.environment = {
      {"KAVREL_SYMBOL", environment_text(row.symbol)},
      {"KAVREL_TYPE", std::string(quorvane_common::alerts::to_string(row.alert_type))},
      {"KAVREL_TIER", std::string(quorvane_common::alerts::to_string(row.tier))},
      {"KAVREL_PRICE", fmt::format("{}", row.price)},
  };
  append_record_line(command.input, row, received);
  return command;
}

}  // namespace

Notifier::Notifier(const asio::any_io_executor& executor, NotifyConfig config)
    : executor_(executor), config_(std::move(config)), report_timer_(executor) {}

Notifier::~Notifier() { stop(); }

void Notifier::alert(const AlertRow& row, TimePoint received) {
  if (stopped_ || config_.command.empty()) return;
  if (std::ranges::find(config_.tiers, row.tier) == config_.tiers.end()) return;
  const auto now = Clock::now();
  while (!recent_starts_.empty() && now - recent_starts_.front() >= minute) recent_starts_.pop_front();
  if (recent_starts_.size() >= config_.max_per_minute) {
    ++skipped_for_rate_;
    schedule_report();
    return;
  }
  if (running_.size() + starting_ >= config_.max_running) {
    ++skipped_for_running_;
    schedule_report();
    return;
  }
  recent_starts_.push_back(now);
  ++starting_;
  // Started once the alert's own work is done: the screen comes first.
  asio::post(executor_, [this, command = command_for(config_.command, row, received)]() mutable {
    --starting_;
    if (!stopped_) start(std::move(command));
  });
}

void Notifier::start(notify::CommandLine command) {
  const std::uint64_t id = next_id_++;
  auto process = notify::Process::start(executor_, command, [this, id] { ended(id); });
  if (!process) {
    note(cannot_start_, fmt::format("Notify command {} cannot start: {}", config_.command.front(), process.error()),
         Clock::now());
    return;
  }
  Running& running = running_[id];
  running.process = std::move(process).value();
  running.deadline = std::make_unique<asio::steady_timer>(executor_, std::chrono::milliseconds(config_.timeout_ms));
  running.deadline->async_wait([this, id](boost::system::error_code error) {
    if (!error) timed_out(id);
  });
}

void Notifier::ended(std::uint64_t id) { running_.erase(id); }

void Notifier::timed_out(std::uint64_t id) {
  const auto running = running_.find(id);
  if (running == running_.end()) return;
  note(timed_out_,
       fmt::format("Notify command {} still ran after {} ms and was ended", config_.command.front(), config_.timeout_ms),
       Clock::now());
  running->second.process->end();
}

void Notifier::note(Repeated& repeated, std::string text, Clock::time_point now) {
  repeated.text = std::move(text);
  if (!repeated.last_logged || now - *repeated.last_logged >= minute) {
    quorvane_common::log::write(repeated.level, target, "{}", repeated.text);
    repeated.last_logged = now;
    return;
  }
  ++repeated.unreported;
  schedule_report();
}

void Notifier::schedule_report() {
  if (report_scheduled_ || stopped_) return;
  report_scheduled_ = true;
  report_timer_.expires_after(minute);
  report_timer_.async_wait([this](boost::system::error_code error) {
    if (error) return;
    report_scheduled_ = false;
    report(false);
  });
}

void Notifier::report(bool final) {
  const std::size_t skipped = skipped_for_rate_ + skipped_for_running_;
  if (skipped > 0) {
    quorvane_common::log::warn(target,
                               "Notify command not run for {} alerts {}: {} over max_per_minute ({}), {} while "
                               "max_running ({}) commands ran",
                               skipped, final ? "before the stop" : "in the last minute", skipped_for_rate_,
                               config_.max_per_minute, skipped_for_running_, config_.max_running);
  }
  skipped_for_rate_ = skipped_for_running_ = 0;
  for (Repeated* repeated : {&cannot_start_, &timed_out_}) {
    if (repeated->unreported == 0) continue;
    quorvane_common::log::write(repeated->level, target, "{} ({} more times since the last report)", repeated->text,
                                repeated->unreported);
    repeated->unreported = 0;
    repeated->last_logged = Clock::now();
  }
}

void Notifier::stop() {
  if (stopped_) return;
  stopped_ = true;
  report_timer_.cancel();
  // Every command is killed before any is collected, so they all go at once.
  for (auto& [id, running] : running_) running.process->end();
  running_.clear();
  report(true);
}

}  // namespace kavrel_tui
