// Commands on POSIX: posix_spawn into a new session (no controlling terminal),
// standard input a pipe written without blocking, output to /dev/null, and the
// end noticed through a pidfd (a descriptor that becomes readable when the
// process ends) rather than SIGCHLD, whose handler would interrupt the system
// calls of every other thread.
#include "notify/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

extern char** environ;

namespace kavrel_tui::notify {
namespace {

namespace asio = boost::asio;
using quorvane_common::unexpected;

// Without pidfds (an old kernel), the process is looked at this often.
constexpr auto poll_interval = std::chrono::milliseconds(50);
// How long a killed process is given to be collected before it is left to the system.
constexpr auto collect_limit = std::chrono::milliseconds(200);

std::string system_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// Owns what posix_spawn needs and frees it on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

struct Process::Watch : std::enable_shared_from_this<Process::Watch> {
  Watch(const asio::any_io_executor& executor, pid_t pid, std::function<void()> ended)
      : pid(pid), ended(std::move(ended)), executor(executor) {}

  pid_t pid;
  bool collected = false;
  std::function<void()> ended;
  asio::any_io_executor executor;
  std::optional<asio::posix::stream_descriptor> pidfd;
  std::optional<asio::steady_timer> poll;

  // Collects the process if it has ended; never blocks.
  bool collect() {
    if (collected) return true;
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) collected = true;
    return collected;
  }

  void watch() {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      pidfd.emplace(executor, fd);
      wait_readable();
    } else {
      poll.emplace(executor);
      wait_poll();
    }
  }

  void wait_readable() {
    pidfd->async_wait(asio::posix::descriptor_base::wait_read,
                      [self = shared_from_this()](boost::system::error_code error) {
                        if (error == asio::error::operation_aborted) return;
                        self->finish_or(&Watch::wait_readable);
                      });
  }

  void wait_poll() {
    poll->expires_after(poll_interval);
    poll->async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (error == asio::error::operation_aborted) return;
      self->finish_or(&Watch::wait_poll);
    });
  }

  void finish_or(void (Watch::*wait_again)()) {
    if (!ended) return;  // let go of by its Process
    if (!collect()) {
      (this->*wait_again)();
      return;
    }
    pidfd.reset();
    auto callback = std::move(ended);
    ended = nullptr;
    callback();
  }

  // The whole group: a script's own children end with it.
  void kill() {
    if (collected) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
};

quorvane_common::Result<std::unique_ptr<Process>, std::string> Process::start(const asio::any_io_executor& executor,
                                                                               const CommandLine& command,
                                                                               std::function<void()> ended) {
  if (command.argv.empty() || command.argv.front().empty()) return unexpected(std::string("no program given"));

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return unexpected(system_error_text(errno));
  Descriptor child_input(pipe_fds[0]);
  Descriptor input(pipe_fds[1]);
  // Only kavrel's end: the command reads a pipe as any other.
  ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, child_input.get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // kavrel ignores SIGPIPE and blocks nothing; the command starts with the defaults.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGWINCH}) sigaddset(&defaults, signal);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    const bool replaced = std::ranges::any_of(command.environment, [&](const auto& pair) {
      return variable.size() > pair.first.size() && variable.starts_with(pair.first) && variable[pair.first.size()] == '=';
    });
    if (!replaced) environment.emplace_back(variable);
  }
  for (const auto& [name, value] : command.environment) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = command.argv;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (error != 0) return unexpected(system_error_text(error));
  child_input.reset();

  // A command that ended at once, or does not read, must not hold kavrel: what
  // does not fit now is dropped.
  std::string_view rest = command.input;
  while (!rest.empty()) {
    const ssize_t written = ::write(input.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  input.reset();

  auto watch = std::make_shared<Watch>(executor, pid, std::move(ended));
  watch->watch();
  return std::unique_ptr<Process>(new Process(std::move(watch)));
}

void Process::end() { watch_->kill(); }

Process::~Process() {
  watch_->ended = nullptr;
  watch_->kill();
  // Killed processes go in a moment; one that does not is left to the system.
  const auto limit = std::chrono::steady_clock::now() + collect_limit;
  while (!watch_->collect() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  boost::system::error_code ignored;
  if (watch_->pidfd) watch_->pidfd->cancel(ignored);
  if (watch_->poll) watch_->poll->cancel();
}

}  // namespace kavrel_tui::notify
