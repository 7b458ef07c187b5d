// kavrel-feed: a local alert service. It plays the alert service's part on this
// machine for the demo, the tests and the benchmarks.
#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "alerts/time.hpp"
#include "amqp_publisher.hpp"
#include "feed_log.hpp"
#include "platform/environment.hpp"
#include "platform/file_path.hpp"
#include "quic_endpoint.hpp"
#include "replay_source.hpp"
#include "synthetic_source.hpp"
#include "ws_endpoint.hpp"

namespace {

using namespace kavrel_feed;
namespace asio = boost::asio;

struct SourceOptions {
  std::string replay_file;
  bool loop = false;
  bool restamp = false;
  std::uint64_t seed = 1;
  bool steady = false;
  std::optional<std::uint64_t> generate;
  std::string start = "2024-03-04T14:30:00Z";
};

// What the feed serves: the WebSocket endpoint unless --quic or --amqp says otherwise.
struct ModeOptions {
  bool quic = false;
  std::string amqp_url;
  std::string exchange = "quorvane.alerts.evaluated";
  // QUIC test controls.
  std::optional<std::string> auth_reply;
  bool finish_after_reply = false;
  bool silent_auth = false;
  std::optional<std::uint64_t> oversized_every;
  std::optional<std::uint64_t> doubled_every;
};

struct LogOptions {
  std::string file;
  bool quiet = false;
  std::string pid_file;
};

// The process's id in a file of its own, so that a script ends this feed and no
// other; an error text when it cannot be written.
std::optional<std::string> write_pid_file(const std::string& name) {
  std::FILE* file = quorvane_common::open_stdio_file(quorvane_common::file_path(name), "w");
  if (file == nullptr) return fmt::format("cannot write the process id to {}: {}", name, std::strerror(errno));
  const bool written = std::fprintf(file, "%lu\n", quorvane_common::process_id()) > 0;
  if (std::fclose(file) != 0 || !written) return fmt::format("cannot write the process id to {}", name);
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> to_interval(const std::optional<double>& seconds) {
  if (!seconds) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
}

void add_source_options(CLI::App& app, SourceOptions& source) {
  auto* replay = app.add_option("--replay", source.replay_file,
                                "Replay this JSON-lines file of server messages instead of the synthetic stream")
                     ->check(CLI::ExistingFile)
                     ->group("Messages");
  app.add_flag("--loop", source.loop, "Replay the file again from the start after its last line")
      ->needs(replay)
      ->group("Messages");
  app.add_flag("--restamp", source.restamp, "Set each replayed message's timestamps to the time it is sent")
      ->needs(replay)
      ->group("Messages");
  app.add_option("--seed", source.seed, "Seed of the synthetic stream")->capture_default_str()->group("Messages");
  app.add_flag("--steady", source.steady, "Synthetic stream without bursts")->group("Messages");
  app.add_option("--generate", source.generate,
                 "Write this many synthetic messages to standard output as JSON lines and exit")
      ->group("Messages");
  app.add_option("--start", source.start, "Clock start of --generate (UTC, YYYY-MM-DDTHH:MM:SSZ)")
      ->capture_default_str()
      ->group("Messages");
}

void add_ws_options(CLI::App& app, WsEndpointOptions& ws, std::optional<double>& ping_every,
                    std::optional<double>& ws_ping_every, std::string& tls_cert, std::string& tls_key) {
  app.add_option("--listen", ws.address, "Address to listen on")->capture_default_str()->group("WebSocket");
  app.add_option("--port", ws.port, "Port to listen on; 0 picks a free one")->capture_default_str()->group("WebSocket");
  auto* cert = app.add_option("--tls-cert", tls_cert, "Certificate chain (PEM): serve wss, or the QUIC endpoint")
                   ->check(CLI::ExistingFile)
                   ->group("WebSocket");
  auto* key =
      app.add_option("--tls-key", tls_key, "Private key (PEM) of the certificate")->check(CLI::ExistingFile)->group("WebSocket");
  cert->needs(key);
  key->needs(cert);
  app.add_option("--api-key", ws.api_key, "Require this key as the query parameter api_key (else 401)")
      ->envname("KAVREL_FEED_API_KEY")
      ->group("WebSocket");
  app.add_option("--rate", ws.rate, "Messages per second per connection; 0 sends as fast as possible")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber)
      ->group("WebSocket");
  app.add_option("--count", ws.count, "Messages per connection; afterwards only pings")->group("WebSocket");
  app.add_option("--ping-every", ping_every, "Send the text message {\"type\":\"Ping\"} every so many seconds")
      ->check(CLI::PositiveNumber)
      ->group("WebSocket");
  app.add_option("--ws-ping-every", ws_ping_every, "Send a WebSocket Ping frame every so many seconds")
      ->check(CLI::PositiveNumber)
      ->group("WebSocket");

  app.add_option("--close-after", ws.close_after, "Send a Close frame after this many messages")->group("Test controls");
  app.add_option("--stop-answering-after", ws.stop_answering_after,
                 "Go silent after this many messages: read and write nothing more, keep the connection open")
      ->group("Test controls");
  app.add_option("--malformed-every", ws.malformed_every, "After every N messages also send an undecodable text")
      ->group("Test controls");
  app.add_option("--binary-every", ws.binary_every, "After every N messages also send a binary frame")
      ->group("Test controls");
  app.add_option("--status-every", ws.status_every,
                 "After every N messages also send Status (connected false, then true, in turn)")
      ->group("Test controls");
}

void add_mode_options(CLI::App& app, ModeOptions& mode) {
  auto* quic = app.add_flag("--quic", mode.quic,
                            "Serve the alert protocol over QUIC instead of WebSocket (needs --tls-cert and --tls-key)")
                   ->group("QUIC");
  app.add_option("--auth-reply", mode.auth_reply, "Answer the authentication line with these bytes instead")
      ->needs(quic)
      ->group("Test controls");
  app.add_flag("--finish-after-reply", mode.finish_after_reply, "Finish the control stream after the reply")
      ->needs(quic)
      ->group("Test controls");
  app.add_flag("--silent-auth", mode.silent_auth, "Never answer the authentication line")->needs(quic)->group("Test controls");
  app.add_option("--oversized-every", mode.oversized_every,
                 "After every N messages also open a stream announcing 1,000,001 bytes")
      ->needs(quic)
      ->group("Test controls");
  app.add_option("--doubled-every", mode.doubled_every, "After every N messages also send two messages on one stream")
      ->needs(quic)
      ->group("Test controls");
  auto* amqp = app.add_option("--amqp", mode.amqp_url,
                              "Publish evaluated alerts to this RabbitMQ broker (AMQP URI) instead of serving")
                   ->envname("KAVREL_FEED_AMQP_URL")
                   ->group("RabbitMQ");
  app.add_option("--exchange", mode.exchange, "Fanout exchange to publish to")
      ->capture_default_str()
      ->needs(amqp)
      ->group("RabbitMQ");
  amqp->excludes(quic);
}

std::optional<quorvane_common::alerts::Instant> parse_start(const std::string& text) {
  int year, month, day, hour, minute, second;
  char zone = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &zone) != 7 ||
      zone != 'Z')
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  return quorvane_common::alerts::Instant(std::chrono::sys_days(date) + std::chrono::hours(hour) +
                                          std::chrono::minutes(minute) + std::chrono::seconds(second));
}

int generate(const SourceOptions& options) {
  const auto start = parse_start(options.start);
  if (!start) {
    std::cerr << "Error: --start must look like 2024-03-04T14:30:00Z\n";
    return 2;
  }
  auto source = make_synthetic_sources({options.seed, !options.steady, start})();
  for (std::uint64_t i = 0; i < *options.generate; ++i) fmt::print("{}\n", source->next()->server_message);
  return 0;
}

// An address and port as a URL writes them: an IPv6 address in brackets.
template <class Endpoint>
std::string shown(const Endpoint& endpoint) {
  const auto address = endpoint.address();
  return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), endpoint.port())
                         : fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// Runs the endpoint until SIGINT or SIGTERM.
int run_until_signal(asio::io_context& io, FeedLog& log) {
  asio::signal_set stop_signals(io, SIGINT, SIGTERM);
  stop_signals.async_wait([&](const boost::system::error_code& error, int signal) {
    if (error) return;
    log.write("stopping on signal {}", signal);
    io.stop();
  });
  io.run();
  return 0;
}

int serve_ws(const WsEndpointOptions& options, const SourceFactory& sources, FeedLog& log) {
  asio::io_context io;
  auto endpoint = WsEndpoint::open(io, options, sources, log);
  if (!endpoint) {
    std::cerr << "Error: " << endpoint.error() << "\n";
    return 1;
  }
  const auto listening = shown((*endpoint)->local_endpoint());
  fmt::print("listening on {}\n", listening);
  std::fflush(stdout);
  log.write("serving {}://{}{}", options.tls ? "wss" : "ws", listening, alerts_path);
  (*endpoint)->start();
  return run_until_signal(io, log);
}

int serve_quic(const ModeOptions& mode, const WsEndpointOptions& ws, const std::string& cert, const std::string& key,
               const SourceFactory& sources, FeedLog& log) {
  QuicEndpointOptions options;
  options.address = ws.address;
  options.port = ws.port;
  options.certificate_file = cert;
  options.key_file = key;
  options.api_key = ws.api_key;
  options.rate = ws.rate;
  options.count = ws.count;
  options.ping_every = ws.ping_every;
  options.close_after = ws.close_after;
  options.auth_reply = mode.auth_reply;
  options.finish_after_reply = mode.finish_after_reply;
  options.silent_auth = mode.silent_auth;
  options.oversized_every = mode.oversized_every;
  options.doubled_every = mode.doubled_every;
  asio::io_context io;
  auto endpoint = QuicEndpoint::open(io, std::move(options), sources, log);
  if (!endpoint) {
    std::cerr << "Error: " << endpoint.error() << "\n";
    return 1;
  }
  const auto listening = shown((*endpoint)->local_endpoint());
  fmt::print("listening on {}\n", listening);
  std::fflush(stdout);
  log.write("serving quic://{}", listening);
  return run_until_signal(io, log);
}

std::atomic<bool> publishing_stopped{false};

int publish(const ModeOptions& mode, const WsEndpointOptions& ws, const SourceFactory& sources, FeedLog& log) {
  // The publisher runs on this thread; a signal only asks it to stop.
  std::signal(SIGINT, [](int) { publishing_stopped = true; });
  std::signal(SIGTERM, [](int) { publishing_stopped = true; });
  AmqpPublisherOptions options;
  options.url = mode.amqp_url;
  options.exchange = mode.exchange;
  options.rate = ws.rate;
  options.count = ws.count;
  options.malformed_every = ws.malformed_every;
  return publish_to_rabbitmq(options, sources, log, publishing_stopped);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kavrel-feed: a local alert service for kavrel.\n"
      "Serves the WebSocket endpoint /api/ws/alerts (or, with --quic, the QUIC endpoint) and sends every\n"
      "client a stream of server messages, synthetic (the default) or replayed from a file; with --amqp it\n"
      "publishes the evaluated alerts to a RabbitMQ exchange instead. The first line on standard output is\n"
      "\"listening on ADDRESS:PORT\" (or \"publishing to EXCHANGE\"); the log of what was sent goes to\n"
      "standard error or --log.",
      "kavrel-feed"};
  SourceOptions source_options;
  WsEndpointOptions ws_options;
  LogOptions log_options;
  std::optional<double> ping_every;
  std::optional<double> ws_ping_every;
  std::string tls_cert;
  std::string tls_key;
  add_source_options(app, source_options);
  add_ws_options(app, ws_options, ping_every, ws_ping_every, tls_cert, tls_key);
  ModeOptions mode;
  add_mode_options(app, mode);
  app.add_option("--log", log_options.file, "Append the log to this file instead of standard error")->group("Log");
  app.add_flag("--quiet", log_options.quiet, "Log connections and controls only, not every message")->group("Log");
  app.add_option("--pid-file", log_options.pid_file, "Write the process id to this file, for a script that ends the feed")
      ->group("Log");

  try {
    // As UTF-8 on every system.
    auto arguments = quorvane_common::command_line_arguments(argc, argv);
    std::reverse(arguments.begin(), arguments.end());
    arguments.pop_back();  // the program's name
    app.parse(arguments);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "Error: " << e.what() << "\n\n" << app.help();
    return 2;
  }

  if (source_options.generate) return generate(source_options);

  std::unique_ptr<FeedLog> log;
  if (log_options.file.empty()) {
    log = std::make_unique<FeedLog>();
  } else {
    auto opened = FeedLog::open(quorvane_common::file_path(log_options.file));
    if (!opened) {
      std::cerr << "Error: " << opened.error() << "\n";
      return 1;
    }
    log = std::move(*opened);
  }
  log->set_verbose(!log_options.quiet);
  if (!log_options.pid_file.empty()) {
    if (const auto failed = write_pid_file(log_options.pid_file)) {
      std::cerr << "Error: " << *failed << "\n";
      return 1;
    }
  }

  SourceFactory sources;
  if (source_options.replay_file.empty()) {
    sources = make_synthetic_sources({source_options.seed, !source_options.steady, std::nullopt});
  } else {
    auto loaded = load_replay(quorvane_common::file_path(source_options.replay_file),
                              {source_options.loop, source_options.restamp, !mode.amqp_url.empty()});
    if (!loaded) {
      std::cerr << "Error: " << loaded.error() << "\n";
      return 1;
    }
    sources = std::move(*loaded);
  }

  ws_options.ping_every = to_interval(ping_every);
  ws_options.ws_ping_every = to_interval(ws_ping_every);
  if (!mode.amqp_url.empty()) return publish(mode, ws_options, sources, *log);
  if (mode.quic) {
    if (tls_cert.empty()) {
      std::cerr << "Error: --quic needs --tls-cert and --tls-key: QUIC always runs TLS\n";
      return 2;
    }
    return serve_quic(mode, ws_options, tls_cert, tls_key, sources, *log);
  }
  if (!tls_cert.empty()) ws_options.tls = TlsFiles{tls_cert, tls_key};
  return serve_ws(ws_options, sources, *log);
}
