// kavrel.exe, the Windows program, under Wine on a pseudo-terminal against the
// same peers as the Linux program: kavrel-feed over WebSocket and QUIC, the test
// broker over RabbitMQ. It must draw what the Linux program draws, quit on its
// keys in order, write its log, and refuse a server its roots do not vouch for.
// Runs when KAVREL_WINDOWS_EXE names the program (scripts/windows-test sets it).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>

#include "feed_process.hpp"
#include "plain_text.hpp"
#include "program_log.hpp"
#include "pty_session.hpp"
#include "replay_file.hpp"
#include "run_process.hpp"
#include "sample_feed.hpp"
#include "tcp_forwarder.hpp"
#include "temp_dir.hpp"
#include "test_broker.hpp"
#include "test_certificates.hpp"

namespace {

using namespace kavrel_test;
using namespace std::chrono_literals;

const std::string sample_file = sample_feed_file();
// Wine starts a console program in a few seconds; a loaded machine takes longer.
constexpr auto start_timeout = 60s;

const char* windows_exe() {
  const char* exe = std::getenv("KAVREL_WINDOWS_EXE");
  return exe != nullptr && *exe != '\0' ? exe : nullptr;
}

// Wine shows this machine's root as drive Z:.
std::string windows_path(const std::filesystem::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// A folder name outside every ANSI code page: Cyrillic, Greek, CJK and the euro sign.
const std::string unicode_folder = "Дж Ωμέγα 中文 €";

std::filesystem::path feed_exe() { return std::filesystem::path(windows_exe()).parent_path() / "kavrel-feed.exe"; }

#define REQUIRE_WINDOWS_EXE() \
  if (windows_exe() == nullptr) GTEST_SKIP() << "KAVREL_WINDOWS_EXE is not set: scripts/windows-test runs these"

const char* windows_zip() {
  const char* zip = std::getenv("KAVREL_WINDOWS_ZIP");
  return zip != nullptr && *zip != '\0' ? zip : nullptr;
}

#define REQUIRE_WINDOWS_ZIP() \
  if (windows_zip() == nullptr) GTEST_SKIP() << "KAVREL_WINDOWS_ZIP is not set: scripts/windows-test runs this"

// The package unzipped into `dir`: its folder, or none when unzip failed (and said why).
std::optional<std::filesystem::path> unpack_package(const TempDir& dir) {
  const auto unpacked = run_process({"/usr/bin/unzip", "-q", windows_zip(), "-d", dir.path().string()});
  if (unpacked.exit_status != 0) {
    ADD_FAILURE() << unpacked.err;
    return std::nullopt;
  }
  return dir.path() / std::filesystem::path(windows_zip()).stem();
}

enum class Program { Linux, Windows };

// Wine 8's console does not interpret escape sequences: it copies their bytes
// into a screen of its own as text and redraws that. Through a pipe, the
// program's bytes reach the terminal as they are, as a Windows console with
// virtual-terminal processing takes them; the keys still come from the console.
// The terminal turns Ctrl+C into SIGINT for the whole group, which Wine hands to
// the program as the console's Ctrl+C event; the pipe's reader ignores it, so the
// program's last lines still arrive.
// With errors_too, standard error takes the pipe as well: the bytes the program
// writes, rather than Wine's console's rendering of them.
std::vector<std::string> under_wine(std::vector<std::string> arguments, bool errors_too = false) {
  const std::string pipe = errors_too ? " 2>&1 | " : " | ";
  std::vector<std::string> command = {
      "/bin/bash", "-c", "wine \"$@\"" + pipe + "(trap '' INT; exec cat); exit \"${PIPESTATUS[0]}\"", "wine"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::vector<std::string> command(Program program, const std::filesystem::path& config) {
  if (program == Program::Linux) return {KAVREL_BINARY, "--config", config.string()};
  return under_wine({windows_exe(), "--config", config.string()});
}

// Everything the screen shows: each row's text and each cell's colour and weight.
struct Screen {
  std::vector<std::string> rows;
  std::vector<std::string> styles;  // per row, one "colour/bold" token per cell
};

// The footer's clock, which two runs one after the other need not agree on.
std::string without_clock(const std::string& row) {
  static const std::regex clock(R"(\d\d:\d\d:\d\d( - \d+ alerts?))");
  return std::regex_replace(row, clock, "hh:mm:ss$1");
}

Screen capture(PtySession& session, int rows, int columns) {
  Screen screen{session.screen_rows(), {}};
  for (auto& row : screen.rows) row = without_clock(row);
  for (int row = 0; row < rows; ++row) {
    std::string line;
    for (int column = 0; column < columns; ++column) {
      const CellStyle style = session.style_at(row, column);
      line += fmt::format("{}{} ", style.foreground ? std::to_string(*style.foreground) : "-", style.bold ? "b" : "");
    }
    screen.styles.push_back(std::move(line));
  }
  return screen;
}

// Runs one program against the WebSocket feed until the sample's first five
// alerts show, captures the screen, and quits with q.
Screen run_against_feed(Program program, const std::filesystem::path& config) {
  const PtyOptions options{.rows = 40, .columns = 120};
  PtySession kavrel(command(program, config), options);
  for (const auto& symbol : first_sample_symbols(5))
    EXPECT_TRUE(kavrel.wait_for_text(symbol, start_timeout)) << symbol << "\n" << kavrel.screen_text();
  kavrel.settle(500ms);  // a redraw tick after the last alert
  Screen screen = capture(kavrel, options.rows, options.columns);
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(20s), 0);
  return screen;
}

}  // namespace

TEST(WindowsProgram, DrawsTheScreenTheLinuxProgramDraws) {
  REQUIRE_WINDOWS_EXE();
  // One feed serves both runs the same five alerts, so the banner's address agrees too.
  FeedProcess feed({"--replay", sample_file, "--rate", "0", "--count", "5"});
  TempDir dir;
  const auto config = dir.write("kavrel.toml", "[agent]\n[connection]\nwebsocket_url = \"" + feed.url() +
                                                   "\"\n[display]\ndisplay_lines = 10\n");
  const Screen linux_screen = run_against_feed(Program::Linux, config);
  const auto log_start = program_log_size();
  const Screen windows_screen = run_against_feed(Program::Windows, config);

  ASSERT_EQ(windows_screen.rows.size(), linux_screen.rows.size());
  for (std::size_t row = 0; row < linux_screen.rows.size(); ++row) {
    EXPECT_EQ(windows_screen.rows[row], linux_screen.rows[row]) << "row " << row;
    EXPECT_EQ(windows_screen.styles[row], linux_screen.styles[row]) << "row " << row << ": " << linux_screen.rows[row];
  }
  // The log is /tmp/kavrel.log on the current drive, which Wine maps to /.
  const auto log = program_log_since(log_start);
  EXPECT_NE(log.find("Connecting to WebSocket: " + feed.url()), std::string::npos) << log;
  EXPECT_NE(log.find("Shutdown signal received, closing WebSocket"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// Only the changes between frames, as a Windows console with virtual-terminal
// processing takes them (line insert and delete, cursor moves, the cursor saved
// and restored), end on the screen the Linux program draws with whole frames.
TEST(WindowsProgram, TheChangesOnlyRedrawEndsOnTheScreenOfWholeFrames) {
  REQUIRE_WINDOWS_EXE();
  // Enough alerts, slowly enough, that rows move down and fall off many times.
  FeedProcess feed({"--replay", sample_file, "--rate", "100", "--count", "60"});
  TempDir dir;
  const std::string table = "[agent]\n[connection]\nwebsocket_url = \"" + feed.url() + "\"\n[display]\ndisplay_lines = 10\n";
  const auto full_config = dir.write("full.toml", table + "redraw = \"full\"\n");
  const auto changes_config = dir.write("changes.toml", table + "redraw = \"changes\"\n");
  const PtyOptions options{.rows = 40, .columns = 120};
  const auto run = [&](Program program, const std::filesystem::path& config, int connection) {
    PtySession kavrel(command(program, config), options);
    EXPECT_TRUE(feed.wait_for_log(fmt::format("conn {}: sent #60 ", connection), start_timeout)) << feed.log();
    kavrel.settle(700ms);  // the last frames, and a tick after them
    const Screen screen = capture(kavrel, options.rows, options.columns);
    const std::size_t bytes = kavrel.bytes_read();
    kavrel.type("q");
    EXPECT_EQ(kavrel.wait_exit(20s), 0);
    return std::pair{screen, bytes};
  };
  const auto [linux_screen, full_bytes] = run(Program::Linux, full_config, 1);
  const auto [windows_screen, changes_bytes] = run(Program::Windows, changes_config, 2);

  ASSERT_EQ(windows_screen.rows.size(), linux_screen.rows.size());
  for (std::size_t row = 0; row < linux_screen.rows.size(); ++row) {
    EXPECT_EQ(windows_screen.rows[row], linux_screen.rows[row]) << "row " << row;
    EXPECT_EQ(windows_screen.styles[row], linux_screen.styles[row]) << "row " << row << ": " << linux_screen.rows[row];
  }
  EXPECT_LT(changes_bytes * 4, full_bytes) << changes_bytes << " bytes against " << full_bytes;
}

// The views' keys arrive as console key events: the arrows, Enter and Backspace
// by their virtual-key codes.
TEST(WindowsProgram, TheViewsKeysSelectOpenAndGoBack) {
  REQUIRE_WINDOWS_EXE();
  FeedProcess feed({"--replay", sample_file, "--rate", "0", "--count", "5"});
  TempDir dir;
  const auto config = dir.write("kavrel.toml", "[agent]\n[connection]\nwebsocket_url = \"" + feed.url() +
                                                   "\"\n[display]\ndisplay_lines = 20\ndisplay_mode = \"compact\"\n"
                                                   "interactive = true\n");
  PtySession kavrel(command(Program::Windows, config), {.rows = 50, .columns = 120});
  const auto symbols = first_sample_symbols(5);
  ASSERT_TRUE(kavrel.wait_for_text(symbols.back(), start_timeout)) << kavrel.screen_text();
  kavrel.type("\x1b[B");  // Down
  EXPECT_TRUE(kavrel.wait_for_text("\xE2\x96\xB6", 10s)) << kavrel.screen_text();
  kavrel.type("\r");
  EXPECT_TRUE(kavrel.wait_for_text("Recommendation", 10s)) << kavrel.screen_text();
  kavrel.type("\x7f");  // Backspace: the table again
  const auto back = std::chrono::steady_clock::now() + 10s;
  while (kavrel.screen_text().find("Recommendation") != std::string::npos && std::chrono::steady_clock::now() < back)
    kavrel.settle(100ms);
  EXPECT_EQ(kavrel.screen_text().find("Recommendation"), std::string::npos) << kavrel.screen_text();
  EXPECT_NE(kavrel.screen_text().find(symbols.front()), std::string::npos) << kavrel.screen_text();
  kavrel.type("?");
  EXPECT_TRUE(kavrel.wait_for_text("quit, from every view", 10s)) << kavrel.screen_text();
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(20s), 0) << kavrel.screen_text();
}

TEST(WindowsProgram, QuitKeysEndItInOrder) {
  REQUIRE_WINDOWS_EXE();
  TempDir dir;
  // A closed port: the program runs with no data and keeps retrying.
  const auto config = dir.write("kavrel.toml",
                                "[agent]\n[connection]\nwebsocket_url = \"ws://127.0.0.1:1/api/ws/alerts\"\n"
                                "[display]\ndisplay_lines = 3\nupdate_interval_ms = 100\n");
  // Ctrl+C: the terminal makes it SIGINT, which Wine hands over as the console's Ctrl+C event.
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {{"q", "q"}, {"Q", "Q"}, {"Escape", "\x1b"}, {"Ctrl+C", "\x03"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession kavrel(command(Program::Windows, config));
    ASSERT_TRUE(kavrel.wait_for_text("ALERTS", start_timeout)) << kavrel.screen_text();
    kavrel.settle(300ms);
    EXPECT_TRUE(kavrel.running());
    kavrel.type(c.bytes);
    EXPECT_EQ(kavrel.wait_exit(20s), 0) << kavrel.screen_text();
    EXPECT_TRUE(kavrel.wait_for_text("Kavrel stopped", 1s)) << kavrel.screen_text();
  }
}

TEST(WindowsProgram, SecureConnectionsTrustTheGivenBundleAndRefuseAnUnknownAuthorityOrName) {
  REQUIRE_WINDOWS_EXE();
  TempDir dir;
  const auto for_address = make_test_certificates(dir.path() / "address", "kavrel windows authority");
  // Valid for "localhost" alone, while kavrel asks for 127.0.0.1.
  const auto for_other_name = make_test_certificates(dir.path() / "name", "kavrel windows authority", false);
  struct Case {
    std::string name;
    bool quic;
    bool bundle;      // SSL_CERT_FILE names the test authority; else the built-in roots alone
    bool name_fits;   // the certificate names the address kavrel connects to
  } cases[] = {{"wss, bundle", false, true, true},           {"wss, built-in roots", false, false, true},
               {"wss, another name", false, true, false},    {"QUIC, bundle", true, true, true},
               {"QUIC, built-in roots", true, false, true},  {"QUIC, another name", true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& certificates = c.name_fits ? for_address : for_other_name;
    std::vector<std::string> options = {"--tls-cert", certificates.certificate_file.string(), "--tls-key",
                                        certificates.key_file.string()};
    if (c.quic) options.push_back("--quic");
    for (const char* option : {"--replay", sample_file.c_str(), "--rate", "0", "--count", "5"}) options.push_back(option);
    FeedProcess feed(options);
    const std::string connection = c.quic ? "protocol = \"quic\"\nquic_url = \"quic://" + feed.address() + "\""
                                          : "websocket_url = \"" + feed.url(true) + "\"";
    const auto config = dir.write("kavrel.toml", "[agent]\n[connection]\n" + connection + "\n[display]\ndisplay_lines = 10\n");
    PtyOptions pty;
    if (c.bundle) pty.set_env = {{"SSL_CERT_FILE", certificates.ca_file.string()}};
    const auto log_start = program_log_size();
    const bool trusted = c.bundle && c.name_fits;

    PtySession kavrel(command(Program::Windows, config), pty);
    const std::string first = first_sample_symbols(1).front();
    if (trusted) {
      EXPECT_TRUE(kavrel.wait_for_text(first, start_timeout)) << kavrel.screen_text();
    } else {
      ASSERT_TRUE(kavrel.wait_for_text("ALERTS", start_timeout)) << kavrel.screen_text();
      EXPECT_TRUE(wait_until([&] { return program_log_since(log_start).find("certificate") != std::string::npos; }, 20s))
          << program_log_since(log_start);
      EXPECT_EQ(kavrel.screen_text().find(first), std::string::npos) << kavrel.screen_text();
    }
    kavrel.type("q");
    EXPECT_EQ(kavrel.wait_exit(20s), 0);
    const auto log = program_log_since(log_start);
    if (trusted) EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    else EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  }
}

TEST(WindowsProgram, ReconnectsFiveSecondsAfterTheConnectionIsCut) {
  REQUIRE_WINDOWS_EXE();
  FeedProcess feed({"--replay", sample_file, "--rate", "0", "--count", "5"});
  TcpForwarder forwarder("127.0.0.1", feed.port());
  const std::string url = fmt::format("ws://127.0.0.1:{}/api/ws/alerts", forwarder.port());
  TempDir dir;
  const auto config =
      dir.write("kavrel.toml", "[agent]\n[connection]\nwebsocket_url = \"" + url + "\"\n[display]\ndisplay_lines = 10\n");
  const auto log_start = program_log_size();
  PtySession kavrel(command(Program::Windows, config));
  ASSERT_TRUE(kavrel.wait_for_text(first_sample_symbols(1).front(), start_timeout)) << kavrel.screen_text();

  const auto connections = [&] { return count_of(program_log_since(log_start), "WebSocket connected"); };
  ASSERT_EQ(connections(), 1u) << program_log_since(log_start);
  const auto cut_at = std::chrono::steady_clock::now();
  forwarder.drop_connections();
  ASSERT_TRUE(wait_until([&] { return connections() == 2; }, 20s)) << program_log_since(log_start);
  const auto waited = std::chrono::steady_clock::now() - cut_at;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 8s);
  EXPECT_NE(program_log_since(log_start).find("Reconnecting to WebSocket..."), std::string::npos);

  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(20s), 0);
  EXPECT_TRUE(kavrel.wait_for_text("Kavrel stopped", 1s)) << kavrel.screen_text();
}

TEST(WindowsProgram, ThePackagesDemoRunsTheFeedAndStopsItAfterQ) {
  REQUIRE_WINDOWS_EXE();
  REQUIRE_WINDOWS_ZIP();
  TempDir dir;
  const auto package = unpack_package(dir);
  ASSERT_TRUE(package);
  PtyOptions pty;
  pty.working_dir = package->string();
  PtySession demo(under_wine({"cmd", "/c", "demo.cmd"}), pty);
  // The demo's table follows the window and says whether the feed is live.
  EXPECT_TRUE(demo.wait_for_text(" live - ", start_timeout)) << demo.screen_text();
  EXPECT_TRUE(demo.wait_for_text(first_sample_symbols(1).front(), 20s)) << demo.screen_text();
  demo.type("q");
  EXPECT_EQ(demo.wait_exit(30s), 0) << demo.screen_text();
  EXPECT_TRUE(demo.wait_for_text("Kavrel stopped", 1s)) << demo.screen_text();
  // The feed went with it: nothing listens on the demo's port any more.
  const auto connected = run_process({"/bin/bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/48080"});
  EXPECT_NE(connected.exit_status, 0);
}

TEST(WindowsProgram, TheNotifyCommandGetsTheAlertOnItsInputAndInItsEnvironment) {
  REQUIRE_WINDOWS_EXE();
  TempDir dir;
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", {replay_row("WINNT")}).string(), "--rate", "0"});
  // A TOML literal string keeps the backslashes.
  const std::string got = windows_path(dir.path() / "got.txt");
  const auto config = dir.write("kavrel.toml", "[agent]\n[connection]\nwebsocket_url = \"" + feed.url() +
                                                   "\"\n[display]\naudio_alerts = false\n[notify]\n"
                                                   "command = [\"cmd\", \"/c\", 'more > " + got + " & set >> " + got + "']\n");
  const auto log_start = program_log_size();
  PtySession kavrel(command(Program::Windows, config));
  const auto report = dir.path() / "got.txt";
  // `set` lists the variables in order and may still be writing: the last of them ends the wait.
  const auto complete = [&] { return read_file(report).find("KAVREL_TYPE=hod_break") != std::string::npos; };
  EXPECT_TRUE(wait_until(complete, start_timeout)) << read_file(report) << program_log_since(log_start);
  const std::string text = read_file(report);
  EXPECT_TRUE(text.starts_with("{\"type\":\"Alert\",\"data\":{")) << text;
  EXPECT_NE(text.find("\"symbol\":\"WINNT\""), std::string::npos) << text;
  for (const char* variable : {"KAVREL_SYMBOL=WINNT", "KAVREL_TIER=A", "KAVREL_TYPE=hod_break", "KAVREL_PRICE=5"})
    EXPECT_NE(text.find(variable), std::string::npos) << variable << "\n" << text;
  kavrel.type("q");
  EXPECT_EQ(kavrel.wait_exit(20s), 0);
}

TEST(WindowsProgram, ReceivesAlertsFromRabbitMQ) {
  REQUIRE_WINDOWS_EXE();
  // A known exchange that no other test publishes to, so parallel tests do not meet.
  const std::string exchange = "quorvane.l2";
  TempDir dir;
  const auto config = dir.write("kavrel.toml", "[agent]\nid = \"e2e-windows\"\n[rabbitmq]\nurl = \"" +
                                                   test_amqp_url() + "\"\nalerts_exchange = \"" + exchange +
                                                   "\"\n[display]\ndisplay_lines = 10\n");
  const auto log_start = program_log_size();
  PtySession kavrel(command(Program::Windows, config));
  // The queue must be bound before anything is published, or the exchange drops the alerts.
  const auto consuming = [&] { return program_log_since(log_start).find("Consuming from queue: ") != std::string::npos; };
  wait_until([&] { return consuming() || !kavrel.running(); }, start_timeout);
  ASSERT_TRUE(consuming()) << program_log_since(log_start) << kavrel.screen_text();

  FeedProcess feed({"--amqp", test_amqp_url(), "--exchange", exchange, "--seed", "11", "--rate", "0", "--count", "5"});
  ASSERT_TRUE(feed.wait_for_log("published 5 alerts", 10s)) << feed.log();
  const std::string marker = "published Alert ";
  const auto log_of_feed = feed.log();
  const auto at = log_of_feed.rfind(marker) + marker.size();
  const std::string last = log_of_feed.substr(at, log_of_feed.find(' ', at) - at);
  EXPECT_TRUE(kavrel.wait_for_text(last, 20s)) << last << "\n" << kavrel.screen_text();

  kavrel.type("\x03");
  EXPECT_EQ(kavrel.wait_exit(20s), 0);
  EXPECT_TRUE(kavrel.wait_for_text("Kavrel stopped", 1s)) << kavrel.screen_text();
  const auto log = program_log_since(log_start);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  const auto named = log.find("Consuming from queue: ");
  broker_ctl({"delete_queue", log.substr(named + 22, log.find('\n', named) - named - 22)});
}

// Every way a path or a text reaches kavrel.exe, with characters outside the
// ANSI code page: the configuration named on the command line and by
// QUORVANE_CONFIG, the record file and the notify program in such a folder,
// and the configuration's own text on the screen, as UTF-8.
TEST(WindowsProgram, NamesAndTextsOutsideTheCodePageArriveWhole) {
  REQUIRE_WINDOWS_EXE();
  TempDir dir;
  const auto folder = dir.path() / unicode_folder;
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(feed_exe(), folder / "kavrel-feed.exe");
  FeedProcess feed({"--replay", write_replay(dir, "feed.jsonl", {replay_row("UNICD")}).string(), "--rate", "0"});
  const std::string desk = "Ωμέγα-中文-€-дж";
  const std::string url = feed.url() + "?desk=" + desk;
  // The notify program, from that folder, leaves its process id there: it ran.
  const std::string notified = windows_path(folder / "notified.pid");
  const auto config = dir.write(
      unicode_folder + "/kavrel.toml",
      "[agent]\n[connection]\nwebsocket_url = \"" + url + "\"\n[display]\naudio_alerts = false\n[record]\npath = '" +
          windows_path(folder / "record.jsonl") + "'\n[notify]\ncommand = ['" + windows_path(folder / "kavrel-feed.exe") +
          "', '--listen', '127.0.0.1', '--port', '0', '--pid-file', '" + notified + "']\n");

  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
  } cases[] = {
      {"--config", {windows_exe(), "--config", windows_path(config)}, {}},
      {"QUORVANE_CONFIG", {windows_exe()}, {{"QUORVANE_CONFIG", windows_path(config)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder / "record.jsonl");
    std::filesystem::remove(folder / "notified.pid");
    PtyOptions pty;
    pty.set_env = c.environment;
    PtySession kavrel(under_wine(c.arguments), pty);
    EXPECT_TRUE(kavrel.wait_for_text("UNICD", start_timeout)) << kavrel.screen_text();
    EXPECT_TRUE(kavrel.wait_for_text("Config: " + windows_path(config), 1s)) << kavrel.screen_text();
    EXPECT_TRUE(kavrel.wait_for_text("Connection: WebSocket (" + url + ")", 1s)) << kavrel.screen_text();
    EXPECT_TRUE(wait_until([&] { return !read_file(folder / "notified.pid").empty(); }, 20s))
        << "the notify program did not run";
    kavrel.type("q");
    EXPECT_EQ(kavrel.wait_exit(20s), 0) << kavrel.screen_text();
    EXPECT_NE(read_file(folder / "record.jsonl").find("\"symbol\":\"UNICD\""), std::string::npos)
        << read_file(folder / "record.jsonl");
  }
}

// A directory given as the configuration: Windows' own answer, with its code,
// not the POSIX number that means something else there.
TEST(WindowsProgram, ADirectoryAsTheConfigurationGetsTheSystemsOwnError) {
  REQUIRE_WINDOWS_EXE();
  TempDir dir;
  const auto folder = dir.path() / unicode_folder;
  std::filesystem::create_directory(folder);
  PtySession kavrel(under_wine({windows_exe(), "--config", windows_path(folder)}, true));
  EXPECT_EQ(kavrel.wait_exit(start_timeout), 1) << kavrel.screen_text();
  const std::string screen = kavrel.screen_text();
  EXPECT_NE(screen.find("Error: Failed to load config from " + windows_path(folder)), std::string::npos) << screen;
  EXPECT_NE(screen.find("Failed to read config: " + windows_path(folder)), std::string::npos) << screen;
  // ERROR_ACCESS_DENIED, in the system's words.
  EXPECT_NE(screen.find(" (os error 5)"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("os error 21"), std::string::npos) << screen;
}

// The demo for a user whose %TEMP% lies in a folder outside the code page,
// beside another kavrel-feed.exe of the same user: the demo runs from there, and
// when it ends, its own feed goes and the other stays.
TEST(WindowsProgram, TheDemoRunsFromAnyTempFolderAndEndsOnlyItsOwnFeed) {
  REQUIRE_WINDOWS_EXE();
  REQUIRE_WINDOWS_ZIP();
  TempDir dir;
  const auto unpacked = unpack_package(dir);
  ASSERT_TRUE(unpacked);
  const auto package = *unpacked;
  const auto temp = dir.path() / unicode_folder;
  std::filesystem::create_directory(temp);

  PtySession other(under_wine({(package / "kavrel-feed.exe").string(), "--listen", "127.0.0.1", "--port", "0"}));
  ASSERT_TRUE(other.wait_for_text("listening on 127.0.0.1:", start_timeout)) << other.screen_text();
  const std::string shown = other.screen_text();
  const auto at = shown.find("listening on 127.0.0.1:") + std::string("listening on 127.0.0.1:").size();
  const std::string other_port = shown.substr(at, shown.find_first_not_of("0123456789", at) - at);
  const auto other_listens = [&] {
    return run_process({"/bin/bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/" + other_port}).exit_status == 0;
  };
  ASSERT_TRUE(other_listens()) << other_port;

  PtyOptions pty;
  pty.working_dir = package.string();
  // Wine sets %TEMP% from its registry, whatever the environment says: cmd sets it here.
  PtySession demo(under_wine({"cmd", "/c", "set TEMP=" + windows_path(temp) + "&& demo.cmd"}), pty);
  EXPECT_TRUE(demo.wait_for_text(" live - ", start_timeout)) << demo.screen_text();
  EXPECT_TRUE(demo.wait_for_text(first_sample_symbols(1).front(), 20s)) << demo.screen_text();
  // The demo's files are in that folder, the configuration kavrel read among them.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(temp)) {
    if (!entry.path().filename().string().starts_with("kavrel-demo-")) continue;
    found = std::filesystem::exists(entry.path() / "kavrel.toml") && std::filesystem::exists(entry.path() / "feed.log");
  }
  EXPECT_TRUE(found) << "no demo folder with its files in " << temp;
  EXPECT_TRUE(demo.wait_for_text("Config: " + windows_path(temp), 1s)) << demo.screen_text();

  demo.type("q");
  EXPECT_EQ(demo.wait_exit(30s), 0) << demo.screen_text();
  EXPECT_TRUE(demo.wait_for_text("Kavrel stopped", 1s)) << demo.screen_text();
  const auto demo_port_open = run_process({"/bin/bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/48080"});
  EXPECT_NE(demo_port_open.exit_status, 0) << "the demo's feed still runs";
  EXPECT_TRUE(other.running());
  EXPECT_TRUE(other_listens()) << "the other feed was ended";
  EXPECT_TRUE(std::filesystem::is_empty(temp)) << "the demo left its folder behind";
  other.type("\x03");
  EXPECT_TRUE(other.wait_exit(20s));
}

// Both programs of the package carry the application manifest, byte for byte,
// among their resources: Windows reads the UTF-8 code page and long paths there.
TEST(WindowsProgram, BothProgramsCarryTheManifest) {
  REQUIRE_WINDOWS_EXE();
  REQUIRE_WINDOWS_ZIP();
  TempDir dir;
  const auto package = unpack_package(dir);
  ASSERT_TRUE(package);
  const std::string manifest = read_file(std::filesystem::path(KAVREL_SOURCE_DIR) / "cmake/windows/program.manifest");
  ASSERT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>"),
            std::string::npos);
  ASSERT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
  for (const char* program : {"kavrel.exe", "kavrel-feed.exe"}) {
    SCOPED_TRACE(program);
    const auto exe = *package / program;
    EXPECT_NE(read_file(exe).find(manifest), std::string::npos);
    // As resource 1 of type RT_MANIFEST (24), where Windows looks for it.
    const auto headers = run_process({"/usr/bin/x86_64-w64-mingw32-objdump", "-p", exe.string()});
    const auto type = headers.out.find("Entry: ID: 0x000018");
    ASSERT_NE(type, std::string::npos) << "no RT_MANIFEST resource";
    EXPECT_NE(headers.out.find("Entry: ID: 0x000001", type), std::string::npos);
  }
}
