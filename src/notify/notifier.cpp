#include "notify/notifier.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "log/log.hpp"
#include "notify/alert_command.hpp"

namespace kavrel_tui {
namespace {

namespace asio = boost::asio;
using quorvane_common::alerts::AlertRow;
using notify::alert_command;

constexpr std::string_view target = "kavrel_tui::notify";
constexpr auto minute = std::chrono::minutes(1);

}  // namespace

Notifier::Notifier(const asio::any_io_executor& executor, NotifyConfig config)
    : executor_(executor),
      config_(std::move(config)),
      commands_(executor, std::chrono::milliseconds(config_.timeout_ms),
                [this] {
                  note(timed_out_,
                       fmt::format("Notify command {} still ran after {} ms and was ended", config_.command.front(),
                                   config_.timeout_ms),
                       Clock::now());
                }),
      report_timer_(executor) {}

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
  if (commands_.running() + starting_ >= config_.max_running) {
    ++skipped_for_running_;
    schedule_report();
    return;
  }
  recent_starts_.push_back(now);
  ++starting_;
  // Started once the alert's own work is done: the screen comes first.
  asio::post(executor_, [this, command = alert_command(config_.command, row, received)]() mutable {
    --starting_;
    if (!stopped_) start(std::move(command));
  });
}

void Notifier::start(notify::CommandLine command) {
  auto started = commands_.start(command);
  if (!started) {
    note(cannot_start_, fmt::format("Notify command {} cannot start: {}", config_.command.front(), started.error()),
         Clock::now());
  }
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
  commands_.stop();
  report(true);
}

}  // namespace kavrel_tui
