// End-to-end benchmark over WebSocket and QUIC side by side: kavrel-feed sends
// alerts to the real kavrel running on a pseudo-terminal whose output is
// drained, and the same messages to a bare client of the same transport that
// does nothing with them (the floor: ws_bare_client, quic_bare_client).
//
// Reports per transport: alerts per second shown by kavrel when the feed sends
// as fast as it can; kavrel's CPU time per alert against the bare client's, and
// against the bare client's writing as many bytes per alert as kavrel wrote to a
// pseudo-terminal of its own; and at a steady 1,000 alerts per second the delay
// from the feed sending an alert to kavrel writing the frame that shows it (p50,
// p99), with kavrel's p99 set against the terminal's. Two floors of that delay in
// the same run: the bare client's, from send to arrival, and the
// pseudo-terminal's own, from a frame-sized write to its read.
// Over WebSocket the steady run is made again with every alert recorded to a
// file ([record] path), beside the run without.
// The burst and the steady run are made again with display.redraw = "changes",
// the burst's writes counted too (/proc/PID/io syscw); and kavrel draws a burst
// inside a real terminal emulator, tmux in a detached session of 120x60, with
// each redraw and in both modes: the bytes kavrel wrote per alert (/proc/PID/io
// wchar), its CPU and the tmux server's per alert.
//
// Each alert carries a unique symbol, so its first appearance in kavrel's output
// marks the frame that shows it.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_certificates.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

struct Paths {
  std::string kavrel;
  std::string feed;
  std::string ws_bare_client;
  std::string quic_bare_client;
  std::string sample;
  fs::path work;
  kavrel_test::TestCertificates certificates;  // the QUIC endpoint's, trusted through SSL_CERT_FILE
};

enum class Transport { WebSocket, Quic };

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "e2e_feed: " << message << "\n";
  std::exit(1);
}

std::string symbol_of(std::size_t index) {
  std::string symbol = "Q";
  for (int i = 0; i < 4; ++i) {
    symbol.insert(symbol.begin() + 1, static_cast<char>('A' + index % 26));
    index /= 26;
  }
  return symbol;
}

// The index behind a symbol of symbol_of, if the text is one.
std::optional<std::size_t> index_of(std::string_view symbol) {
  if (symbol.size() != 5 || symbol[0] != 'Q') return std::nullopt;
  std::size_t index = 0;
  for (const char c : symbol.substr(1)) {
    if (c < 'A' || c > 'Z') return std::nullopt;
    index = index * 26 + static_cast<std::size_t>(c - 'A');
  }
  return index;
}

// count alerts made from the first alert of the sample file, each with its own symbol.
fs::path write_alerts(const Paths& paths, std::size_t count, const std::string& name) {
  std::ifstream sample(paths.sample);
  std::string line;
  while (std::getline(sample, line) && line.find(R"("type":"Alert")") == std::string::npos) {
  }
  const std::string key = R"("symbol":")";
  const auto at = line.find(key);
  if (at == std::string::npos) fail("no alert in " + paths.sample);
  const auto end = line.find('"', at + key.size());
  const auto file = paths.work / name;
  std::ofstream out(file);
  for (std::size_t i = 0; i < count; ++i)
    out << line.substr(0, at + key.size()) << symbol_of(i) << line.substr(end) << "\n";
  return file;
}

pid_t spawn(const std::vector<std::string>& argv, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) fail("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Feed {
  pid_t pid;
  std::string address;
  fs::path log;
};

Feed start_feed(const Paths& paths, Transport transport, const fs::path& alerts, const std::string& rate,
                std::size_t count, const std::string& name) {
  Feed feed{-1, "", paths.work / (name + ".log")};
  const auto out = paths.work / (name + ".out");
  std::vector<std::string> argv{paths.feed, "--replay", alerts.string(), "--rate", rate, "--count",
                                std::to_string(count), "--port", "0", "--log", feed.log.string()};
  if (transport == Transport::Quic)
    argv.insert(argv.end(), {"--quic", "--tls-cert", paths.certificates.certificate_file.string(), "--tls-key",
                             paths.certificates.key_file.string()});
  feed.pid = spawn(argv, out);
  for (int i = 0; i < 200 && feed.address.empty(); ++i) {
    const auto text = read_file(out);
    if (text.starts_with("listening on ") && text.find('\n') != std::string::npos)
      feed.address = text.substr(13, text.find('\n') - 13);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (feed.address.empty()) fail("kavrel-feed did not start: " + read_file(feed.log));
  return feed;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// CPU time of every thread of the process, in nanoseconds.
std::int64_t process_cpu_ns(pid_t pid) {
  std::int64_t total = 0;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t on_cpu = 0;
    if (schedstat >> on_cpu) total += on_cpu;
  }
  return total;
}

// A counter of the process's /proc/PID/io: "wchar:" its bytes written, "syscw:" its writes.
std::size_t io_count(pid_t pid, std::string_view name) {
  std::ifstream io(fs::path("/proc") / std::to_string(pid) / "io");
  for (std::string key; io >> key;) {
    std::size_t value = 0;
    io >> value;
    if (key == name) return value;
  }
  return 0;
}

// The [display] table's keys follow, ahead of any other table.
std::string kavrel_config(Transport transport, const Feed& feed, std::string_view mode = "compact") {
  return "[agent]\n[connection]\n" +
         (transport == Transport::Quic ? "protocol = \"quic\"\nquic_url = \"quic://" + feed.address + "\"\n"
                                       : "websocket_url = \"ws://" + feed.address + "/api/ws/alerts\"\n") +
         "[display]\ndisplay_lines = 10\ndisplay_mode = \"" + std::string(mode) + "\"\naudio_alerts = false\n";
}

struct KavrelRun {
  std::vector<std::optional<Clock::time_point>> shown;  // first appearance of each alert
  std::int64_t cpu_at_first = 0;
  std::int64_t cpu_at_last = 0;
  std::size_t writes_at_first = 0;  // write system calls, the log's included
  std::size_t writes_at_last = 0;
  std::size_t bytes = 0;  // written to the terminal until every alert showed
};

// Runs kavrel on a pseudo-terminal against the feed until every alert has shown
// or the time limit passes, draining its output all along.
KavrelRun run_kavrel(const Paths& paths, Transport transport, const Feed& feed, std::size_t count,
                     const std::string& name, std::chrono::seconds limit, const std::string& extra_config = "") {
  const auto config = paths.work / (name + ".toml");
  std::ofstream(config) << kavrel_config(transport, feed) << extra_config;
  winsize size{50, 160, 0, 0};
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) fail("forkpty failed");
  if (pid == 0) {
    ::execl(paths.kavrel.c_str(), paths.kavrel.c_str(), "--config", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }

  KavrelRun run;
  run.shown.resize(count);
  std::size_t shown = 0;
  std::string carry;  // the end of the last read, where a symbol may have been cut
  const auto deadline = Clock::now() + limit;
  char buffer[65536];
  while (shown < count && Clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const auto n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.bytes += static_cast<std::size_t>(n);
    const auto now = Clock::now();
    const std::string text = carry + std::string(buffer, static_cast<std::size_t>(n));
    // Alerts may show out of order (QUIC streams are independent), so every
    // symbol in the output counts, not only the next one expected.
    for (std::size_t at = text.find('Q'); at != std::string::npos && at + 5 <= text.size(); at = text.find('Q', at + 1)) {
      const auto index = index_of(std::string_view(text).substr(at, 5));
      if (!index || *index >= count || run.shown[*index]) continue;
      run.shown[*index] = now;
      if (shown++ == 0) {
        run.cpu_at_first = process_cpu_ns(pid);
        run.writes_at_first = io_count(pid, "syscw:");
      }
      if (shown == count) {
        run.cpu_at_last = process_cpu_ns(pid);
        run.writes_at_last = io_count(pid, "syscw:");
      }
    }
    carry = text.substr(text.size() - std::min<std::size_t>(text.size(), 4));
  }
  if (shown < count) {
    run.cpu_at_last = process_cpu_ns(pid);
    run.writes_at_last = io_count(pid, "syscw:");
  }
  if (shown < count) std::cerr << "e2e_feed: only " << shown << " of " << count << " alerts showed\n";

  // Quit as a user would, draining the output until the program is gone.
  if (::write(master, "q", 1) != 1) ::kill(pid, SIGTERM);
  for (int status = 0; ::waitpid(pid, &status, WNOHANG) == 0;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 50) > 0 && ::read(master, buffer, sizeof buffer) <= 0) break;
  }
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return run;
}

// Send times of every message the feed logged: "<time> conn 1: sent #<n> ..." (one connection per feed).
std::map<std::size_t, Clock::time_point> send_times(const fs::path& log) {
  std::map<std::size_t, Clock::time_point> times;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(": sent #");
    if (at == std::string::npos) continue;
    std::tm parts{};
    int micros = 0;
    if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &micros) != 7)
      continue;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const auto seconds = Clock::from_time_t(::timegm(&parts));
    times[std::stoul(line.substr(at + 8)) - 1] = seconds + std::chrono::microseconds(micros);
  }
  return times;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

struct Delays {
  std::size_t matched = 0;
  double p50_us = 0, p99_us = 0, max_us = 0;
};

struct Figures {
  double alerts_per_second = 0;
  double cpu_ns_per_alert = 0;
  double bytes_per_alert = 0;  // what kavrel wrote to its terminal
  double writes_per_alert = 0;
  std::size_t latency_matched = 0;
  double p50_us = 0, p99_us = 0, max_us = 0;
  Delays recording;  // the same steady run with every alert recorded to a file (WebSocket only)
};

// Every delay, in order of sending, is kept in the work directory for a closer look.
void keep_delays(const fs::path& file, const std::vector<double>& delays_us) {
  std::ofstream out(file);
  for (const double delay : delays_us) out << delay << '\n';
}

void set_delays(Figures& figures, const std::vector<double>& delays_us) {
  figures.latency_matched = delays_us.size();
  figures.p50_us = percentile(delays_us, 0.50);
  figures.p99_us = percentile(delays_us, 0.99);
  figures.max_us = percentile(delays_us, 1.0);
}

// With `display` added to kavrel's [display] table; the recording run only with `recording`.
Figures measure(const Paths& paths, Transport transport, std::size_t alerts, std::size_t latency_alerts,
                const std::string& display, const std::string& run_name, bool recording) {
  const std::string name = (transport == Transport::Quic ? "quic" : "ws") + run_name;
  Figures figures;

  // As fast as the feed can send.
  const auto burst = write_alerts(paths, alerts, "burst.jsonl");
  auto feed = start_feed(paths, transport, burst, "0", alerts, name + "-feed-burst");
  const auto fast = run_kavrel(paths, transport, feed, alerts, name + "-burst", std::chrono::seconds(300), display);
  stop(feed.pid);
  if (std::any_of(fast.shown.begin(), fast.shown.end(), [](const auto& time) { return !time; }))
    fail("kavrel did not show every alert over " + name);
  const auto [first, last] = std::minmax_element(fast.shown.begin(), fast.shown.end());
  const double seconds = std::chrono::duration<double>(**last - **first).count();
  figures.alerts_per_second = static_cast<double>(alerts - 1) / seconds;
  figures.cpu_ns_per_alert =
      static_cast<double>(fast.cpu_at_last - fast.cpu_at_first) / static_cast<double>(alerts - 1);
  figures.bytes_per_alert = static_cast<double>(fast.bytes) / static_cast<double>(alerts);
  figures.writes_per_alert =
      static_cast<double>(fast.writes_at_last - fast.writes_at_first) / static_cast<double>(alerts - 1);

  // A steady 1,000 alerts per second: delay from send to frame; over WebSocket
  // once more with the record on.
  const auto steady = write_alerts(paths, latency_alerts, "steady.jsonl");
  const auto paced_delays = [&](const std::string& run_name, const std::string& extra_config) {
    auto paced_feed = start_feed(paths, transport, steady, "1000", latency_alerts, run_name + "-feed");
    const auto paced =
        run_kavrel(paths, transport, paced_feed, latency_alerts, run_name, std::chrono::seconds(120), display + extra_config);
    stop(paced_feed.pid);
    const auto sent = send_times(paced_feed.log);
    std::vector<double> delays_us;
    for (std::size_t i = 0; i < latency_alerts; ++i) {
      const auto send = sent.find(i);
      if (send == sent.end() || !paced.shown[i]) continue;
      delays_us.push_back(std::chrono::duration<double, std::micro>(*paced.shown[i] - send->second).count());
    }
    keep_delays(paths.work / (run_name + "-delays.txt"), delays_us);
    return delays_us;
  };
  set_delays(figures, paced_delays(name + "-steady", ""));
  if (recording) {
    const auto record = paths.work / "steady-record.jsonl";
    const auto recorded = paced_delays(name + "-steady-recording", "[record]\npath = \"" + record.string() + "\"\n");
    figures.recording = {recorded.size(), percentile(recorded, 0.50), percentile(recorded, 0.99),
                         percentile(recorded, 1.0)};
    fs::remove(record);
  }
  return figures;
}

// A command's standard output, once it has ended.
std::string output_of(const std::vector<std::string>& argv, const fs::path& out) {
  const pid_t pid = spawn(argv, out);
  ::waitpid(pid, nullptr, 0);
  return read_file(out);
}

struct TerminalFigures {
  double bytes_per_alert = 0;  // kavrel's writes
  double kavrel_cpu_ns = 0;    // per alert
  double tmux_cpu_ns = 0;      // per alert: the terminal emulator's server
};

struct TerminalCounts {
  std::size_t bytes = 0;
  std::int64_t kavrel_cpu = 0;
  std::int64_t tmux_cpu = 0;
};

// kavrel in a detached tmux session of its own server until the last alert
// shows; what kavrel and the server have spent by then.
TerminalCounts tmux_burst(const Paths& paths, Transport transport, std::size_t count, std::string_view mode,
                          const std::string& display, const std::string& name) {
  const auto burst = write_alerts(paths, count, "tmux-burst.jsonl");
  auto feed = start_feed(paths, transport, burst, "0", count, name + "-feed");
  const auto config = paths.work / (name + ".toml");
  std::ofstream(config) << kavrel_config(transport, feed, mode) << display;
  const std::string socket = (paths.work / (name + ".tmux")).string();
  const auto out = paths.work / (name + ".tmux-out");
  const std::vector<std::string> tmux{"/usr/bin/tmux", "-S", socket, "-f", "/dev/null"};
  const auto with = [&](std::vector<std::string> command) {
    command.insert(command.begin(), tmux.begin(), tmux.end());
    return output_of(command, out);
  };
  with({"new-session", "-d", "-x", "120", "-y", "60", "exec " + paths.kavrel + " --config " + config.string()});
  const std::string pids = with({"display-message", "-p", "#{pid} #{pane_pid}"});
  int server = 0, kavrel = 0;
  if (std::sscanf(pids.c_str(), "%d %d", &server, &kavrel) != 2) fail("tmux did not start: " + pids);
  // The newest alert at the top of the table: every one has been drawn.
  const std::string last = symbol_of(count - 1);
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  while (with({"capture-pane", "-p"}).find(last) == std::string::npos) {
    if (Clock::now() > deadline) fail("kavrel in tmux did not show every alert");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const TerminalCounts counts{io_count(kavrel, "wchar:"), process_cpu_ns(kavrel), process_cpu_ns(server)};
  with({"kill-server"});
  stop(feed.pid);
  return counts;
}

// Per alert: the difference between a burst and one a tenth of its size, so
// that what starting costs (kavrel's start, tmux's session, the polls of its
// screen) drops out.
TerminalFigures tmux_figures(const Paths& paths, Transport transport, std::size_t alerts, std::string_view mode,
                             const std::string& display, const std::string& name) {
  const std::size_t small = std::max<std::size_t>(alerts / 10, 1);
  const auto few = tmux_burst(paths, transport, small, mode, display, name + "-small");
  const auto many = tmux_burst(paths, transport, alerts, mode, display, name);
  const auto per_alert = [&](auto a, auto b) { return static_cast<double>(b - a) / static_cast<double>(alerts - small); };
  return {per_alert(few.bytes, many.bytes), per_alert(few.kavrel_cpu, many.kavrel_cpu),
          per_alert(few.tmux_cpu, many.tmux_cpu)};
}

// The bare client of a transport, given the feed's address.
std::vector<std::string> bare_client_command(const Paths& paths, Transport transport, const std::string& address) {
  if (transport == Transport::Quic) return {paths.quic_bare_client, "quic://" + address};
  return {paths.ws_bare_client, "ws://" + address + "/api/ws/alerts"};
}

// The bare client's result line ("frames N cpu_ns T"), per alert after the first.
double bare_cpu_ns_per_alert(const fs::path& result, std::size_t alerts) {
  long frames = 0;
  long long ns = 0;
  if (std::sscanf(read_file(result).c_str(), "frames %ld cpu_ns %lld", &frames, &ns) != 2)
    fail("the bare client failed: " + read_file(result));
  return static_cast<double>(ns) / static_cast<double>(alerts - 1);
}

// The floor: the same messages to a client that does nothing with them.
double bare_client_cpu_ns_per_alert(const Paths& paths, Transport transport, std::size_t alerts) {
  const std::string name = transport == Transport::Quic ? "quic" : "ws";
  const auto burst = write_alerts(paths, alerts, "burst.jsonl");
  auto feed = start_feed(paths, transport, burst, "0", alerts, name + "-feed-bare");
  const auto bare_out = paths.work / (name + "-bare.out");
  auto command = bare_client_command(paths, transport, feed.address);
  command.push_back(std::to_string(alerts));
  const pid_t bare = spawn(command, bare_out);
  ::waitpid(bare, nullptr, 0);
  stop(feed.pid);
  return bare_cpu_ns_per_alert(bare_out, alerts);
}

// The floor that includes the write kavrel must make for every alert: the bare
// client on a pseudo-terminal, writing a block of kavrel's bytes per alert to it.
double bare_client_terminal_cpu_ns_per_alert(const Paths& paths, Transport transport, std::size_t alerts,
                                              std::size_t frame_bytes) {
  const std::string name = transport == Transport::Quic ? "quic" : "ws";
  const auto burst = write_alerts(paths, alerts, "burst.jsonl");
  auto feed = start_feed(paths, transport, burst, "0", alerts, name + "-feed-bare-terminal");
  const auto result = paths.work / (name + "-bare-terminal.out");
  const auto command = bare_client_command(paths, transport, feed.address);
  winsize size{50, 160, 0, 0};
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) fail("forkpty failed");
  if (pid == 0) {
    const std::string frame = std::to_string(frame_bytes);
    const std::string count = std::to_string(alerts);
    ::execl(command[0].c_str(), command[0].c_str(), "--terminal-frame", frame.c_str(), result.c_str(),
            command[1].c_str(), count.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  char buffer[65536];
  for (int status = 0; ::waitpid(pid, &status, WNOHANG) == 0;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 50) > 0 && ::read(master, buffer, sizeof buffer) <= 0) break;
  }
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  stop(feed.pid);
  return bare_cpu_ns_per_alert(result, alerts);
}

// The floor of the delay: the bare client receiving the steady stream, from the
// feed's send to the frame's arrival. What the machine adds to every delay (the
// scheduling of three processes on its cores) shows here too.
Figures bare_client_delays(const Paths& paths, Transport transport, std::size_t latency_alerts) {
  const std::string name = transport == Transport::Quic ? "quic" : "ws";
  const auto steady = write_alerts(paths, latency_alerts, "steady.jsonl");
  auto feed = start_feed(paths, transport, steady, "1000", latency_alerts, name + "-feed-bare-steady");
  const auto times_file = paths.work / (name + "-bare-arrivals.txt");
  auto command = bare_client_command(paths, transport, feed.address);
  command.insert(command.end(), {std::to_string(latency_alerts), times_file.string()});
  const pid_t bare = spawn(command, paths.work / (name + "-bare-steady.out"));
  ::waitpid(bare, nullptr, 0);
  stop(feed.pid);
  const auto sent = send_times(feed.log);
  std::ifstream arrivals(times_file);
  std::vector<double> delays_us;
  long long arrival_ns = 0;
  for (std::size_t i = 0; i < latency_alerts && arrivals >> arrival_ns; ++i) {
    const auto send = sent.find(i);
    if (send == sent.end()) continue;
    const Clock::time_point arrival{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(arrival_ns))};
    delays_us.push_back(std::chrono::duration<double, std::micro>(arrival - send->second).count());
  }
  Figures figures;
  set_delays(figures, delays_us);
  return figures;
}

// The pseudo-terminal's share of the delay: a child writes a frame-sized block
// stamped with the time at 1,000 per second, the parent reads it as it reads
// kavrel's output.
Figures terminal_delays(std::size_t writes) {
  winsize size{50, 160, 0, 0};
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) fail("forkpty failed");
  if (pid == 0) {
    termios mode{};
    ::tcgetattr(STDOUT_FILENO, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(STDOUT_FILENO, TCSANOW, &mode);
    std::string block(2400, '-');
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < writes; ++i) {
      std::this_thread::sleep_until(next += std::chrono::milliseconds(1));
      const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
      const auto stamp = fmt::format("T{:019}", now);
      std::copy(stamp.begin(), stamp.end(), block.begin());
      if (::write(STDOUT_FILENO, block.data(), block.size()) != static_cast<ssize_t>(block.size())) ::_exit(1);
    }
    ::_exit(0);
  }
  std::vector<double> delays_us;
  std::string pending;
  char buffer[65536];
  while (delays_us.size() < writes) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 1000) <= 0) break;
    const auto n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    const auto now = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto at = pending.find('T'); at != std::string::npos && at + 20 <= pending.size(); at = pending.find('T')) {
      const Clock::time_point sent{std::chrono::duration_cast<Clock::duration>(
          std::chrono::nanoseconds(std::stoll(pending.substr(at + 1, 19))))};
      delays_us.push_back(std::chrono::duration<double, std::micro>(now - sent).count());
      pending.erase(0, at + 20);
    }
  }
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  Figures figures;
  set_delays(figures, delays_us);
  return figures;
}

// kavrel and its floors over one transport, in one run.
struct TransportRun {
  Figures kavrel;
  Figures changes;  // with display.redraw = "changes"
  TerminalFigures tmux_full;  // compact
  TerminalFigures tmux_changes;
  TerminalFigures tmux_standard_full;
  TerminalFigures tmux_standard_changes;
  double bare_cpu = 0;           // ns per alert
  double bare_terminal_cpu = 0;  // ns per alert, with kavrel's bytes written to a terminal
  Figures bare;                  // send -> arrival at 1,000/s
};

TransportRun run_transport(const Paths& paths, Transport transport, std::size_t alerts, std::size_t latency_alerts) {
  TransportRun run;
  const std::string name = transport == Transport::Quic ? "quic" : "ws";
  run.kavrel = measure(paths, transport, alerts, latency_alerts, "", "", transport == Transport::WebSocket);
  const std::string changes = "redraw = \"changes\"\n";
  run.changes = measure(paths, transport, alerts, latency_alerts, changes, "-changes", false);
  run.tmux_full = tmux_figures(paths, transport, alerts, "compact", "", name + "-tmux-full");
  run.tmux_changes = tmux_figures(paths, transport, alerts, "compact", changes, name + "-tmux-changes");
  run.tmux_standard_full = tmux_figures(paths, transport, alerts, "standard", "", name + "-tmux-standard-full");
  run.tmux_standard_changes =
      tmux_figures(paths, transport, alerts, "standard", changes, name + "-tmux-standard-changes");
  run.bare_cpu = bare_client_cpu_ns_per_alert(paths, transport, alerts);
  run.bare_terminal_cpu = bare_client_terminal_cpu_ns_per_alert(paths, transport, alerts,
                                                                static_cast<std::size_t>(run.kavrel.bytes_per_alert));
  run.bare = bare_client_delays(paths, transport, latency_alerts);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: e2e_feed BUILD_DIR SAMPLE_FILE WORK_DIR [ALERTS [LATENCY_ALERTS [ws|quic]]]\n"
                 "       (\"ws\" or \"quic\" measures that transport only)\n";
    return 2;
  }
  const fs::path build = argv[1];
  const fs::path work = argv[3];
  fs::create_directories(work);
  Paths paths{(build / "kavrel").string(),
              (build / "kavrel-feed").string(),
              (build / "bench" / "ws_bare_client").string(),
              (build / "bench" / "quic_bare_client").string(),
              argv[2],
              work,
              kavrel_test::make_test_certificates(work / "certificates", "e2e benchmark authority")};
  ::setenv("SSL_CERT_FILE", paths.certificates.ca_file.c_str(), 1);
  const std::size_t alerts = argc > 4 ? std::stoul(argv[4]) : 20000;
  const std::size_t latency_alerts = argc > 5 ? std::stoul(argv[5]) : 10000;

  const std::string_view only = argc > 6 ? argv[6] : "";
  const auto ws = only == "quic" ? TransportRun{} : run_transport(paths, Transport::WebSocket, alerts, latency_alerts);
  const auto terminal = terminal_delays(latency_alerts);
  const auto quic = only == "ws" ? TransportRun{} : run_transport(paths, Transport::Quic, alerts, latency_alerts);

  const auto row = [](std::string_view label, double a, double b, int precision, std::string_view note = "") {
    fmt::print("{:<32}{:>10.{}f} {:>10.{}f}{}\n", label, a, precision, b, precision, note);
  };
  fmt::print("alerts per burst                {}\n", alerts);
  fmt::print("{:<32}{:>10} {:>10}\n", "", "WebSocket", "QUIC");
  row("alerts/s shown by kavrel", ws.kavrel.alerts_per_second, quic.kavrel.alerts_per_second, 0);
  row("kavrel CPU per alert (us)", ws.kavrel.cpu_ns_per_alert / 1000, quic.kavrel.cpu_ns_per_alert / 1000, 1);
  row("bare client CPU (us)", ws.bare_cpu / 1000, quic.bare_cpu / 1000, 1);
  row("ratio kavrel / bare", ws.kavrel.cpu_ns_per_alert / ws.bare_cpu, quic.kavrel.cpu_ns_per_alert / quic.bare_cpu, 2);
  row("bare + terminal write (us)", ws.bare_terminal_cpu / 1000, quic.bare_terminal_cpu / 1000, 1,
      fmt::format("  ({:.0f} and {:.0f} bytes per alert, as kavrel wrote)", ws.kavrel.bytes_per_alert,
                  quic.kavrel.bytes_per_alert));
  row("ratio kavrel / that floor", ws.kavrel.cpu_ns_per_alert / ws.bare_terminal_cpu,
      quic.kavrel.cpu_ns_per_alert / quic.bare_terminal_cpu, 2, "  (goal <= 1.5)");
  fmt::print("{:<32}{:>10} {:>10}  (of {})\n", "steady 1000/s matched", ws.kavrel.latency_matched,
             quic.kavrel.latency_matched, latency_alerts);
  row("send->frame p50 (us)", ws.kavrel.p50_us, quic.kavrel.p50_us, 0);
  row("send->frame p99 (us)", ws.kavrel.p99_us, quic.kavrel.p99_us, 0);
  row("send->frame max (us)", ws.kavrel.max_us, quic.kavrel.max_us, 0);
  row("bare send->arrival p50 (us)", ws.bare.p50_us, quic.bare.p50_us, 0);
  row("bare send->arrival p99 (us)", ws.bare.p99_us, quic.bare.p99_us, 0);
  row("bare send->arrival max (us)", ws.bare.max_us, quic.bare.max_us, 0);
  row("kavrel p99 - terminal p99 (us)", ws.kavrel.p99_us - terminal.p99_us, quic.kavrel.p99_us - terminal.p99_us, 0,
      "  (goal <= 500)");
  fmt::print("terminal write->read (us)       p50 {:.0f}  p99 {:.0f}  max {:.0f}\n", terminal.p50_us, terminal.p99_us,
             terminal.max_us);
  fmt::print("recording, WS (us)              p50 {:.0f}  p99 {:.0f}  max {:.0f}  (matched {})\n",
             ws.kavrel.recording.p50_us, ws.kavrel.recording.p99_us, ws.kavrel.recording.max_us,
             ws.kavrel.recording.matched);

  fmt::print("\nredraw = \"changes\" against \"full\"\n");
  fmt::print("{:<32}{:>10} {:>10}\n", "", "WebSocket", "QUIC");
  const auto ratio = [](double a, double b) { return b == 0 ? 0.0 : a / b; };
  row("bytes per alert, full", ws.kavrel.bytes_per_alert, quic.kavrel.bytes_per_alert, 0);
  row("bytes per alert, changes", ws.changes.bytes_per_alert, quic.changes.bytes_per_alert, 0);
  row("ratio changes / full", ratio(ws.changes.bytes_per_alert, ws.kavrel.bytes_per_alert),
      ratio(quic.changes.bytes_per_alert, quic.kavrel.bytes_per_alert), 3, "  (goal <= 0.167)");
  row("writes per alert, full", ws.kavrel.writes_per_alert, quic.kavrel.writes_per_alert, 3);
  row("writes per alert, changes", ws.changes.writes_per_alert, quic.changes.writes_per_alert, 3);
  row("kavrel CPU, changes (us)", ws.changes.cpu_ns_per_alert / 1000, quic.changes.cpu_ns_per_alert / 1000, 1);
  row("full's floor: bare + frame (us)", ws.bare_terminal_cpu / 1000, quic.bare_terminal_cpu / 1000, 1,
      "  (goal: changes below it)");
  row("send->frame p99, changes (us)", ws.changes.p99_us, quic.changes.p99_us, 0);
  row("changes p99 - terminal p99 (us)", ws.changes.p99_us - terminal.p99_us, quic.changes.p99_us - terminal.p99_us, 0,
      "  (goal <= 500)");
  const auto tmux_rows = [&](std::string_view mode, const TerminalFigures& ws_full, const TerminalFigures& ws_changes,
                             const TerminalFigures& quic_full, const TerminalFigures& quic_changes) {
    fmt::print("in tmux, 120x60, 10 lines {}\n", mode);
    row("bytes per alert, full", ws_full.bytes_per_alert, quic_full.bytes_per_alert, 0);
    row("bytes per alert, changes", ws_changes.bytes_per_alert, quic_changes.bytes_per_alert, 0);
    row("kavrel CPU, full (us)", ws_full.kavrel_cpu_ns / 1000, quic_full.kavrel_cpu_ns / 1000, 1);
    row("kavrel CPU, changes (us)", ws_changes.kavrel_cpu_ns / 1000, quic_changes.kavrel_cpu_ns / 1000, 1);
    row("tmux CPU, full (us)", ws_full.tmux_cpu_ns / 1000, quic_full.tmux_cpu_ns / 1000, 1);
    row("tmux CPU, changes (us)", ws_changes.tmux_cpu_ns / 1000, quic_changes.tmux_cpu_ns / 1000, 1);
    row("ratio tmux changes / full", ratio(ws_changes.tmux_cpu_ns, ws_full.tmux_cpu_ns),
        ratio(quic_changes.tmux_cpu_ns, quic_full.tmux_cpu_ns), 3, "  (goal <= 0.25)");
  };
  tmux_rows("compact", ws.tmux_full, ws.tmux_changes, quic.tmux_full, quic.tmux_changes);
  tmux_rows("standard", ws.tmux_standard_full, ws.tmux_standard_changes, quic.tmux_standard_full,
            quic.tmux_standard_changes);
  fs::remove_all(work / "certificates");
  return 0;
}
