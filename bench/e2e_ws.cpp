// End-to-end WebSocket benchmark: kavrel-feed sends alerts to the real kavrel
// running on a pseudo-terminal whose output is drained, and the same frames to
// a bare WebSocket client that does nothing with them (the floor).
//
// Reports: alerts per second shown by kavrel when the feed sends as fast as it
// can; kavrel's CPU time per alert against the bare client's; and at a steady
// 1,000 alerts per second the delay from the feed sending an alert to kavrel
// writing the frame that shows it (p50, p99).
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
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

struct Paths {
  std::string kavrel;
  std::string feed;
  std::string bare_client;
  std::string sample;
  fs::path work;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "e2e_ws: " << message << "\n";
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

Feed start_feed(const Paths& paths, const fs::path& alerts, const std::string& rate, std::size_t count,
                const std::string& name) {
  Feed feed{-1, "", paths.work / (name + ".log")};
  const auto out = paths.work / (name + ".out");
  feed.pid = spawn({paths.feed, "--replay", alerts.string(), "--rate", rate, "--count", std::to_string(count),
                    "--port", "0", "--log", feed.log.string()},
                   out);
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

struct KavrelRun {
  std::vector<std::optional<Clock::time_point>> shown;  // first appearance of each alert
  std::int64_t cpu_at_first = 0;
  std::int64_t cpu_at_last = 0;
};

// Runs kavrel on a pseudo-terminal against the feed until every alert has shown
// or the time limit passes, draining its output all along.
KavrelRun run_kavrel(const Paths& paths, const Feed& feed, std::size_t count, const std::string& name,
                     std::chrono::seconds limit) {
  const auto config = paths.work / (name + ".toml");
  std::ofstream(config) << "[agent]\n[connection]\nwebsocket_url = \"ws://" << feed.address
                        << "/api/ws/alerts\"\n[display]\ndisplay_lines = 10\ndisplay_mode = \"compact\"\n"
                        << "audio_alerts = false\n";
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
  std::size_t next = 0;
  std::string window;
  const auto deadline = Clock::now() + limit;
  char buffer[65536];
  while (next < count && Clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const auto n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    const auto now = Clock::now();
    window.append(buffer, static_cast<std::size_t>(n));
    // Several alerts may show in one read; each symbol is looked for once, in order.
    for (;;) {
      if (next == count) break;
      const auto at = window.find(symbol_of(next));
      if (at == std::string::npos) break;
      run.shown[next] = now;
      if (next == 0) run.cpu_at_first = process_cpu_ns(pid);
      ++next;
    }
    if (window.size() > 8192) window.erase(0, window.size() - 8192);
  }
  run.cpu_at_last = process_cpu_ns(pid);
  if (next < count) std::cerr << "e2e_ws: only " << next << " of " << count << " alerts showed\n";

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

// Send times of every message the feed logged: "<time> conn 1: sent #<n> ...".
std::map<std::size_t, Clock::time_point> send_times(const fs::path& log) {
  std::map<std::size_t, Clock::time_point> times;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" conn 1: sent #");
    if (at == std::string::npos) continue;
    std::tm parts{};
    int micros = 0;
    if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &micros) != 7)
      continue;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const auto seconds = Clock::from_time_t(::timegm(&parts));
    times[std::stoul(line.substr(at + 15)) - 1] = seconds + std::chrono::microseconds(micros);
  }
  return times;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: e2e_ws BUILD_DIR SAMPLE_FILE WORK_DIR [ALERTS [LATENCY_ALERTS]]\n";
    return 2;
  }
  const fs::path build = argv[1];
  Paths paths{(build / "kavrel").string(), (build / "kavrel-feed").string(),
              (build / "bench" / "ws_bare_client").string(), argv[2], argv[3]};
  const std::size_t alerts = argc > 4 ? std::stoul(argv[4]) : 20000;
  const std::size_t latency_alerts = argc > 5 ? std::stoul(argv[5]) : 10000;
  fs::create_directories(paths.work);

  // 1. As fast as the feed can send: kavrel.
  const auto burst = write_alerts(paths, alerts, "burst.jsonl");
  auto feed = start_feed(paths, burst, "0", alerts, "feed-burst");
  const auto fast = run_kavrel(paths, feed, alerts, "burst", std::chrono::seconds(300));
  stop(feed.pid);
  if (!fast.shown.front() || !fast.shown.back()) fail("kavrel did not show every alert");
  const double seconds = std::chrono::duration<double>(*fast.shown.back() - *fast.shown.front()).count();
  const double kavrel_cpu = static_cast<double>(fast.cpu_at_last - fast.cpu_at_first) / static_cast<double>(alerts - 1);

  // 2. The same frames to the bare client: the floor.
  feed = start_feed(paths, burst, "0", alerts, "feed-bare");
  const auto bare_out = paths.work / "bare.out";
  const pid_t bare = spawn({paths.bare_client, "ws://" + feed.address + "/api/ws/alerts", std::to_string(alerts)},
                           bare_out);
  ::waitpid(bare, nullptr, 0);
  stop(feed.pid);
  long frames = 0;
  long long bare_ns = 0;
  if (std::sscanf(read_file(bare_out).c_str(), "frames %ld cpu_ns %lld", &frames, &bare_ns) != 2)
    fail("the bare client failed");
  const double bare_cpu = static_cast<double>(bare_ns) / static_cast<double>(alerts - 1);

  // 3. A steady 1,000 alerts per second: delay from send to frame.
  const auto steady = write_alerts(paths, latency_alerts, "steady.jsonl");
  feed = start_feed(paths, steady, "1000", latency_alerts, "feed-steady");
  const auto paced = run_kavrel(paths, feed, latency_alerts, "steady", std::chrono::seconds(120));
  stop(feed.pid);
  const auto sent = send_times(feed.log);
  std::vector<double> delays_us;
  for (std::size_t i = 0; i < latency_alerts; ++i) {
    const auto send = sent.find(i);
    if (send == sent.end() || !paced.shown[i]) continue;
    delays_us.push_back(std::chrono::duration<double, std::micro>(*paced.shown[i] - send->second).count());
  }

  fmt::print("alerts                      {}\n", alerts);
  fmt::print("alerts/s shown by kavrel    {:.0f}\n", static_cast<double>(alerts - 1) / seconds);
  fmt::print("kavrel CPU per alert        {:.1f} us\n", kavrel_cpu / 1000);
  fmt::print("bare client CPU per alert   {:.1f} us\n", bare_cpu / 1000);
  fmt::print("ratio kavrel / bare         {:.2f}\n", kavrel_cpu / bare_cpu);
  fmt::print("steady 1000/s: alerts       {} ({} matched)\n", latency_alerts, delays_us.size());
  fmt::print("send->frame delay p50       {:.0f} us\n", percentile(delays_us, 0.50));
  fmt::print("send->frame delay p99       {:.0f} us\n", percentile(delays_us, 0.99));
  fmt::print("send->frame delay max       {:.0f} us\n", percentile(delays_us, 1.0));
  return 0;
}
