#include "main/main_loop.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <random>

#include "alerts/convert.hpp"
#include "main/key_actions.hpp"
#include "main/terminal.hpp"
#include "periodic_schedule.hpp"

namespace kavrel_tui {
namespace {

namespace asio = boost::asio;
using kavrel_core::ChannelItem;
using kavrel_core::ConsumerEvent;

constexpr std::string_view news_without_articles = "Breaking news available";

void apply_news(AlertDisplay& display, quorvane_common::alerts::NewsContext& context) {
  // The detail view shows the newest context's articles, breaking or not.
  if (display.keeps_news()) display.keep_news(context);
  if (!context.has_breaking_news) return;
  if (context.articles.empty()) {
    display.apply_news(context.symbol, std::string(news_without_articles), std::nullopt, std::move(context.keywords),
                       context.news_sentiment);
    return;
  }
  auto& first = context.articles.front();
  display.apply_news(context.symbol, std::move(first.headline),
                     quorvane_common::alerts::format_rfc3339_utc(first.article_time), std::move(context.keywords),
                     context.news_sentiment);
}

// Recorded whatever the filters say; a command runs only for a row the display
// takes. Both read the row before it moves into the display; a command is
// started, never waited on.
void take_row(AlertDisplay& display, const MainLoopExtras& extras, quorvane_common::alerts::AlertRow&& row) {
  if (extras.recorder || extras.notifier) {
    const auto now = std::chrono::system_clock::now();
    if (extras.recorder) extras.recorder->record(row, now);
    if (extras.notifier && display.takes(row)) extras.notifier->alert(row, now);
  }
  display.add_alert(std::move(row));
}

void handle_event(AlertDisplay& display, const MainLoopExtras& extras, ConsumerEvent& event) {
  if (auto* evaluated = std::get_if<kavrel_core::Evaluated>(&event)) {
    take_row(display, extras, quorvane_common::alerts::to_alert_row(evaluated->alert));
  } else if (auto* row = std::get_if<kavrel_core::Row>(&event)) {
    take_row(display, extras, std::move(row->row));
  } else if (auto* news = std::get_if<kavrel_core::News>(&event)) {
    if (extras.recorder) extras.recorder->record(news->context, std::chrono::system_clock::now());
    apply_news(display, news->context);
  } else if (std::holds_alternative<kavrel_core::Connected>(event)) {
    display.set_connected(true);
  } else if (auto* disconnected = std::get_if<kavrel_core::Disconnected>(&event)) {
    display.set_connected(false, disconnected->reason);
  }
  // An Error carries nothing for the screen.
}

// Each of the inputs keeps one operation outstanding across iterations and
// parks its result in a slot, so an input that completes in the same moment as
// another is never lost; the loop takes one ready slot per iteration, looking at
// them in a rotation that starts at a random input.
class MainLoop {
 public:
  MainLoop(const asio::any_io_executor& strand, kavrel_core::AlertChannel& alerts, KeyReader& keys,
           AlertDisplay& display, std::chrono::milliseconds period, MainLoopExtras extras)
      : strand_(strand),
        alerts_(alerts),
        keys_(keys),
        display_(display),
        period_(period),
        extras_(std::move(extras)),
        redraw_(strand),
        random_(std::random_device{}()) {
    if (extras_.terminal_size) window_changes_.emplace(strand);
  }

  enum class Outcome { Quit, ChannelClosed };

  asio::awaitable<Outcome> run() {
    next_redraw_ = std::chrono::steady_clock::now();
    start_tick();
    start_receive();
    start_key();
    start_resize();
    const Outcome outcome = co_await take_inputs();
    co_await stop_inputs();
    co_return outcome;
  }

 private:
  enum Input : std::size_t { Tick, Alert, Key, Resize, Send, input_count };

  asio::awaitable<Outcome> take_inputs() {
    for (;;) {
      const std::optional<Input> input = pick_ready();
      if (!input) {
        start_send();
        co_await wait_for_wake();
        continue;
      }
      ready_[*input] = false;
      switch (*input) {
        case Tick:
          if (window_changes_) window_changes_->check();
          display_.render();
          // A period too long for the clock leaves the deadline at its last
          // instant: the timer never fires again, and never early.
          next_redraw_ = kavrel_core::saturating_add(next_redraw_, period_);
          start_tick();
          break;
        case Alert: {
          ChannelItem item = std::move(alert_);
          if (!item) co_return Outcome::ChannelClosed;
          handle_event(display_, extras_, *item);
          start_receive();
          break;
        }
        case Key:
          if (!key_) break;  // the input has ended: it is not read again
          if (is_quit_key(*key_)) co_return Outcome::Quit;
          if (extras_.interactive) act_on_key(display_, extras_, *key_);
          start_key();
          break;
        case Resize:
          if (const auto size = extras_.terminal_size()) display_.resize(*size);
          start_resize();
          break;
        case Send:
          display_.send_output();
          break;
        case input_count:
          break;
      }
    }
  }

  std::optional<Input> pick_ready() {
    const std::size_t first = std::uniform_int_distribution<std::size_t>(0, input_count - 1)(random_);
    for (std::size_t i = 0; i < input_count; ++i) {
      const auto input = static_cast<Input>((first + i) % input_count);
      if (ready_[input]) return input;
    }
    return std::nullopt;
  }

  // Parks the loop until an input completes. The completion resumes it directly,
  // on the strand, instead of through another trip through the scheduler.
  asio::awaitable<void> wait_for_wake() {
    auto park = [this](asio::any_completion_handler<void()> handler) { waiter_.emplace(std::move(handler)); };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(park), asio::use_awaitable);
  }

  void wake() {
    if (!waiter_) return;
    auto waiter = std::move(*waiter_);
    waiter_.reset();
    std::move(waiter)();
  }

  // Every outstanding operation refers to this object: cancel them all and wait
  // until each has completed before the loop's frame goes away.
  asio::awaitable<void> stop_inputs() {
    for (std::size_t i = 0; i < input_count; ++i) {
      if (pending_[i]) cancel_[i].emit(asio::cancellation_type::terminal);
    }
    if (window_changes_) window_changes_->cancel();
    while (std::ranges::any_of(pending_, [](bool pending) { return pending; })) co_await wait_for_wake();
  }

  template <class Handler>
  auto on_strand(Input input, Handler handler) {
    pending_[input] = true;
    return asio::bind_cancellation_slot(cancel_[input].slot(), asio::bind_executor(strand_, std::move(handler)));
  }

  // The last thing a completion handler does: the loop may run on from here.
  void completed(Input input) {
    pending_[input] = false;
    ready_[input] = true;
    wake();
  }

  void start_tick() {
    redraw_.expires_at(next_redraw_);
    redraw_.async_wait(on_strand(Tick, [this](boost::system::error_code) { completed(Tick); }));
  }

  void start_receive() {
    // An alert already queued is taken at once: in a burst each alert then costs
    // no trip through the scheduler and no wake-up of another thread.
    const bool taken = alerts_.try_receive([this](boost::system::error_code error, ChannelItem item) {
      alert_ = error ? ChannelItem{} : std::move(item);
    });
    if (taken) {
      ready_[Alert] = true;
      return;
    }
    alerts_.async_receive(on_strand(Alert, [this](boost::system::error_code error, ChannelItem item) {
      // A channel that fails to deliver is as good as closed.
      alert_ = error ? ChannelItem{} : std::move(item);
      completed(Alert);
    }));
  }

  // Frames held by the display go out once the tasks already due have run: a
  // burst's source hands over every alert it has read before the frames of
  // those alerts are written, in one write.
  void start_send() {
    if (pending_[Send] || !display_.holds_output()) return;
    asio::post(strand_, on_strand(Send, [this] { completed(Send); }));
  }

  void start_resize() {
    if (!window_changes_) return;
    window_changes_->async_wait(on_strand(Resize, [this](boost::system::error_code) { completed(Resize); }));
  }

  void start_key() {
    asio::co_spawn(strand_, keys_.next_key(),
                   on_strand(Key, [this](std::exception_ptr failure, std::optional<KeyPress> key) {
                     key_ = failure ? std::nullopt : key;
                     completed(Key);
                   }));
  }

  asio::any_io_executor strand_;
  kavrel_core::AlertChannel& alerts_;
  KeyReader& keys_;
  AlertDisplay& display_;
  std::chrono::milliseconds period_;
  MainLoopExtras extras_;
  asio::steady_timer redraw_;
  std::optional<ResizeWatch> window_changes_;
  std::optional<asio::any_completion_handler<void()>> waiter_;
  std::chrono::steady_clock::time_point next_redraw_;
  std::minstd_rand random_;

  std::array<bool, input_count> pending_{};
  std::array<bool, input_count> ready_{};
  std::array<asio::cancellation_signal, input_count> cancel_;
  ChannelItem alert_;
  std::optional<KeyPress> key_;
};

// The loop itself, on its own strand.
asio::awaitable<bool> run_until_quit(kavrel_core::AlertChannel& alerts, KeyReader& keys, AlertDisplay& display,
                                     std::chrono::milliseconds redraw_period, MainLoopExtras extras) {
  // The loop must finish its clean-up whatever happens to its caller.
  co_await asio::this_coro::throw_if_cancelled(false);
  MainLoop loop(co_await asio::this_coro::executor, alerts, keys, display, redraw_period, std::move(extras));
  co_return co_await loop.run() == MainLoop::Outcome::Quit;
}

}  // namespace

asio::awaitable<void> run_main_loop(kavrel_core::AlertChannel& alerts, KeyReader& keys, AlertDisplay& display,
                                    kavrel_core::ShutdownSignal& shutdown, std::chrono::milliseconds redraw_period,
                                    MainLoopExtras extras) {
  // Every completion handler of the loop runs on this strand, whatever executor
  // the caller runs on, so the display and the loop's state are never shared
  // between threads.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  const bool quit =
      co_await asio::co_spawn(strand, run_until_quit(alerts, keys, display, redraw_period, std::move(extras)),
                              asio::use_awaitable);
  if (quit) shutdown.set();
}

}  // namespace kavrel_tui
