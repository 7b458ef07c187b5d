#include "main/startup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <type_traits>

#include "alert_channel.hpp"
#include "consumer.hpp"
#include "display/alert_display.hpp"
#include "display/min_tier.hpp"
#include "log/log.hpp"
#include "main/config.hpp"
#include "main/keys.hpp"
#include "main/log_file.hpp"
#include "main/main_loop.hpp"
#include "main/settings.hpp"
#include "main/stop_requests.hpp"
#include "main/terminal.hpp"
#include "main/version.hpp"
#include "notify/notifier.hpp"
#include "platform/file_path.hpp"
#include "quic_consumer.hpp"
#include "record/alert_recorder.hpp"
#include "shutdown_signal.hpp"
#include "ws_consumer.hpp"

namespace kavrel_tui {
namespace {

namespace asio = boost::asio;
using kavrel_core::AlertChannel;
using kavrel_core::EventSender;
using kavrel_core::ShutdownHandle;
using quorvane_common::ErrorChain;
using quorvane_common::Result;
using quorvane_common::unexpected;

constexpr std::string_view target = "kavrel_tui";
// Long enough for a WebSocket closing handshake, which gives up after a second.
constexpr auto source_stop_limit = std::chrono::milliseconds(1500);

// Completes once when the task it was handed to has ended, however it ended.
using TaskDone = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Handles the first Ctrl+C that arrives as a signal (before raw mode, or sent
// by another process); in raw mode Ctrl+C is a key of the main loop.
asio::awaitable<void> watch_ctrl_c(ShutdownHandle shutdown) {
  auto requests = StopRequests::listen(co_await asio::this_coro::executor, {.interrupt = true});
  if (!requests) {
    quorvane_common::log::error(target, "Failed to listen for Ctrl+C: {}", requests.error());
    co_return;
  }
  // The request's kind does not matter here: this watcher listens for one only.
  const std::tuple<boost::system::error_code, StopRequest> request =
      co_await (*requests)->async_wait(asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(request)) co_return;
  quorvane_common::log::info(target, "Shutdown signal received");
  shutdown->set();
}

// SIGTERM and SIGHUP (closing the console window, log-off or shut-down on
// Windows) end the program the orderly way too, so the terminal is always
// restored: the source is told to stop and the main loop ends at once.
asio::awaitable<void> watch_termination(ShutdownHandle shutdown, std::shared_ptr<AlertChannel> channel) {
  auto requests = StopRequests::listen(co_await asio::this_coro::executor, {.terminate = true});
  if (!requests) co_return;
  // The request's kind does not matter here: this watcher listens for one only.
  const std::tuple<boost::system::error_code, StopRequest> request =
      co_await (*requests)->async_wait(asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(request)) co_return;
  quorvane_common::log::info(target, "Shutdown signal received");
  shutdown->set();
  channel->send(kavrel_core::ChannelItem{});
}

// Starts the source's run on a strand of its own; `done` completes when it ends.
template <class Source>
std::shared_ptr<TaskDone> start_source(const asio::any_io_executor& executor, Source source, EventSender events,
                                       ShutdownHandle shutdown) {
  auto done = std::make_shared<TaskDone>(executor, 1);
  auto task = [](Source source, EventSender events, ShutdownHandle shutdown) -> asio::awaitable<void> {
    // A failure ends the alert stream, and with it the program, which then says
    // only that it stopped: the log tells why. WebSocket and QUIC retry instead.
    using Ended = decltype(std::move(source).run(std::move(events), std::move(shutdown)));
    if constexpr (std::is_void_v<typename Ended::value_type>) {
      co_await std::move(source).run(std::move(events), std::move(shutdown));
    } else {
      auto ended = co_await std::move(source).run(std::move(events), std::move(shutdown));
      if (ended) co_return;
      std::string why = ended.error().message;
      for (const std::string& cause : ended.error().causes) why += ": " + cause;
      quorvane_common::log::error(target, "Alert source failed: {}", why);
    }
  };
  asio::co_spawn(asio::make_strand(executor), task(std::move(source), std::move(events), std::move(shutdown)),
                 [done](std::exception_ptr failure) {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& error) {
                       quorvane_common::log::error(target, "Alert source failed: {}", error.what());
                     } catch (...) {
                       quorvane_common::log::error(target, "Alert source failed");
                     }
                   }
                   done->try_send(boost::system::error_code{});
                 });
  return done;
}

// Waits for the source task to end once it has seen the shutdown signal, but
// only briefly: its goodbye to a peer that does not answer must not keep the
// program, and a further Ctrl+C, SIGTERM or SIGHUP ends the wait at once.
asio::awaitable<void> wait_for_source(TaskDone& done) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer limit(executor, source_stop_limit);
  auto requests = StopRequests::listen(executor, {.interrupt = true, .terminate = true});
  if (!requests) {
    co_await asio::experimental::make_parallel_group(done.async_receive(asio::deferred),
                                                     limit.async_wait(asio::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    co_return;
  }
  co_await asio::experimental::make_parallel_group(done.async_receive(asio::deferred), limit.async_wait(asio::deferred),
                                                   (*requests)->async_wait(asio::deferred))
      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
}

// Blanks the table and prints the stop line.
void print_stop(AlertDisplay& display) {
  display.clear();
  std::cout << "\nKavrel stopped\n" << std::flush;
}

// The configuration file with the command line's overrides, or why it cannot be used.
Result<Config, ErrorChain> load_config(const Args& args) {
  const std::string failed = fmt::format("Failed to load config from {}", args.config);
  auto loaded = Config::load(quorvane_common::file_path(args.config));
  if (!loaded) return unexpected(std::move(loaded).error().context(failed));
  Config config = std::move(loaded).value();
  apply_overrides(args, config);
  config.display.theme = resolve_auto(config.display.theme, no_color());
  if (config.display.update_interval_ms == 0)
    return unexpected(ErrorChain(failed, {"display.update_interval_ms must be at least 1: the redraw period cannot be zero"}));
  return config;
}

// The opt-in parts around the main loop, each present only when its keys are set.
struct OptIns {
  std::unique_ptr<AlertRecorder> recorder;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Handoff> handoff;
};

Result<OptIns, ErrorChain> open_opt_ins(const Config& config, const asio::any_io_executor& executor) {
  OptIns opt_ins;
  if (config.record.path) {
    auto opened = AlertRecorder::open(*config.record.path);
    if (!opened) return unexpected(std::move(opened).error());
    opt_ins.recorder = std::move(opened).value();
  }
  if (!config.notify.command.empty()) opt_ins.notifier = std::make_unique<Notifier>(executor, config.notify);
  if (config.display.interactive && !config.handoff.command.empty())
    opt_ins.handoff = std::make_unique<Handoff>(executor, config.handoff);
  return opt_ins;
}

MainLoopExtras main_loop_extras(const Args& args, const Config& config, const OptIns& opt_ins) {
  MainLoopExtras extras{.recorder = opt_ins.recorder.get(),
                        .notifier = opt_ins.notifier.get(),
                        .interactive = config.display.interactive,
                        .handoff = opt_ins.handoff.get()};
  if (extras.interactive) extras.reload_filter = [path = quorvane_common::file_path(args.config)] { return reload_filter(path); };
  // A changes-only redraw needs the size too: a new one starts it again from a whole frame.
  if (config.display.fit_terminal || config.display.redraw == Redraw::Changes) extras.terminal_size = &output_size;
  return extras;
}

std::optional<std::chrono::seconds> stale_after(const Config& config) {
  if (!config.connection.stale_after_s) return std::nullopt;
  return std::chrono::seconds(*config.connection.stale_after_s);
}

// Starts the chosen source on its task. A null task: a quit came while the
// broker was still being reached, and a broker that never answers must not
// hold the program.
asio::awaitable<Result<std::shared_ptr<TaskDone>, ErrorChain>> start_chosen_source(
    const ConnectionSettings& connection, const Config& config, EventSender events, ShutdownHandle shutdown) {
  const auto executor = co_await asio::this_coro::executor;
  switch (connection.transport) {
    case Transport::Quic:
      quorvane_common::log::info(target, "Using QUIC consumer ({})", connection.quic_url);
      co_return start_source(executor,
                             kavrel_core::QuicConsumer(connection.quic_url, connection.api_key, stale_after(config)),
                             std::move(events), std::move(shutdown));
    case Transport::WebSocket:
      quorvane_common::log::info(target, "Using WebSocket consumer");
      co_return start_source(executor, kavrel_core::WsConsumer(*connection.final_websocket_url, stale_after(config)),
                             std::move(events), std::move(shutdown));
    case Transport::RabbitMQ:
      break;
  }
  auto addresses = config.rabbitmq.addresses();
  // Named first: GCC 12 destroys an aggregate built inside a co_await expression twice.
  kavrel_core::RabbitMQSourceOptions options{.other_urls = {addresses.begin() + 1, addresses.end()},
                                             .queue_type = config.rabbitmq.queue_type};
  auto created = co_await kavrel_core::unless_shutdown(
      kavrel_core::RabbitMQConsumer::create(addresses.front(), config.rabbitmq.alerts_exchange, "terminal",
                                            config.rabbitmq.prefetch_count, std::move(options)),
      *shutdown);
  if (!created) co_return std::shared_ptr<TaskDone>();
  auto& consumer = *created;
  if (!consumer) co_return unexpected(std::move(consumer).error().context("Failed to create alert consumer"));
  quorvane_common::log::info(target, "Consumer created for queue: {}", consumer->queue_name());
  co_return start_source(executor, std::move(consumer).value(), std::move(events), std::move(shutdown));
}

}  // namespace

asio::awaitable<Result<int, ErrorChain>> run_kavrel(Args args) {
  const auto executor = co_await asio::this_coro::executor;

  auto loaded = load_config(args);
  if (!loaded) co_return unexpected(std::move(loaded).error());
  const Config config = std::move(loaded).value();
  setup_logging();
  const ConnectionSettings connection = resolve_connection(args, config);
  // Nothing is drawn on a console that would show the escape sequences as text.
  if (const auto unfit = output_unfit()) co_return unexpected(ErrorChain("Failed to enable raw mode", {*unfit}));
  std::cout << start_banner(args.config, connection, config.rabbitmq.addresses()) << std::flush;

  auto opened = open_opt_ins(config, executor);
  if (!opened) co_return unexpected(std::move(opened).error());
  const OptIns opt_ins = std::move(opened).value();
  MainLoopExtras extras = main_loop_extras(args, config, opt_ins);

  AlertDisplay display(config.display, parse_min_tier(config.display.min_tier), version_text, std::cout);
  display.set_filter(AlertFilter(config.filter));
  if (extras.terminal_size) {
    if (const auto size = extras.terminal_size()) display.resize(*size);
  }
  display.print_header();

  auto channel = kavrel_core::make_alert_channel(executor);
  auto shutdown = std::make_shared<kavrel_core::ShutdownSignal>(executor);
  asio::co_spawn(asio::make_strand(executor), watch_ctrl_c(shutdown), asio::detached);
  asio::co_spawn(asio::make_strand(executor), watch_termination(shutdown, channel), asio::detached);

  auto started = co_await start_chosen_source(connection, config, EventSender(channel), shutdown);
  if (!started) co_return unexpected(std::move(started).error());
  const std::shared_ptr<TaskDone> source_done = std::move(started).value();
  if (!source_done) {
    print_stop(display);
    co_return 0;
  }

  auto terminal = RawTerminal::enable();
  if (!terminal) co_return unexpected(ErrorChain("Failed to enable raw mode", {terminal.error()}));
  {
    KeyReader keys(executor, terminal->input());
    co_await run_main_loop(*channel, keys, display, *shutdown,
                           std::chrono::milliseconds(config.display.update_interval_ms), std::move(extras));
  }
  if (opt_ins.notifier) opt_ins.notifier->stop();
  if (opt_ins.handoff) opt_ins.handoff->stop();

  co_await wait_for_source(*source_done);
  terminal->restore();
  // Whatever was received is on disk before the program says it stopped.
  if (opt_ins.recorder) opt_ins.recorder->close();
  print_stop(display);
  co_return 0;
}

}  // namespace kavrel_tui
