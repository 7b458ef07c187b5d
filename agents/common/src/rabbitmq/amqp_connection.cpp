#include "rabbitmq/amqp_connection.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "rabbitmq/broker_session.hpp"
#include "rabbitmq/socket_wait.hpp"

namespace quorvane_common::rabbitmq {

struct AmqpConnection::Core {
  void wake() const { waiter.wake(); }

  // Shuts the socket down under a blocked rabbitmq-c call, which then fails at
  // once; the descriptor itself stays open until the session closes it.
  void break_socket() const {
    if (socket >= 0) shut_down_socket(socket);
  }

  std::mutex mutex;
  std::vector<std::unique_ptr<Command>> commands;
  bool accepting = true;  // false once the thread has finished or the connection was interrupted
  bool stop_requested = false;
  bool interrupted = false;
  int socket = -1;  // the session's socket while it is open
  std::string end_reason;

  // The broker thread's steps, in order: connect, serve, finish.
  bool connect();
  bool open_socket();
  void serve();
  std::optional<std::vector<std::unique_ptr<Command>>> take_commands();
  void run_commands(std::vector<std::unique_ptr<Command>>& batch);
  bool work_waiting();
  void finish();

  std::atomic<bool> open{false};
  std::atomic<bool> connecting{true};
  const SocketWait waiter;
  std::unique_ptr<BrokerSession> session;  // the broker thread's once started
};

AmqpConnection::AmqpConnection() : core_(std::make_shared<Core>()) {}

void AmqpConnection::start(ConnectionSettings settings) {
  core_->session = std::make_unique<BrokerSession>(std::move(settings), core_->open);
  thread_ = std::thread(&AmqpConnection::run, core_);
}

boost::asio::awaitable<Result<std::shared_ptr<AmqpConnection>>> AmqpConnection::open(ConnectionSettings settings) {
  std::shared_ptr<AmqpConnection> connection(new AmqpConnection());
  if (!connection->core_->waiter.usable()) co_return unexpected(std::string("could not create a wake-up descriptor"));
  connection->start(std::move(settings));
  // Commands run only after the login, so this one completes with its outcome.
  auto ready = co_await connection->call<Ok>([](BrokerSession&) { return Result<Ok>(Ok{}); });
  if (!ready) co_return unexpected(std::move(ready).error());
  co_return connection;
}

AmqpConnection::~AmqpConnection() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stop_requested = true;
  }
  interrupt();
  if (!thread_.joinable()) return;
  // A TCP connect in progress cannot be interrupted; the thread then finishes on
  // its own with its share of the core.
  if (thread_.get_id() == std::this_thread::get_id() || core_->connecting.load()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool AmqpConnection::is_open() const { return core_->open.load(std::memory_order_acquire); }

void AmqpConnection::submit(std::unique_ptr<Command> command) {
  std::unique_lock lock(core_->mutex);
  if (!core_->accepting) {
    const std::string reason = core_->end_reason;
    lock.unlock();
    command->abandon(reason);
    return;
  }
  core_->commands.push_back(std::move(command));
  lock.unlock();
  core_->wake();
}

void AmqpConnection::interrupt() {
  std::vector<std::unique_ptr<Command>> abandoned;
  const std::string reason = "connection interrupted";
  {
    std::lock_guard lock(core_->mutex);
    if (core_->interrupted) return;
    core_->interrupted = true;
    core_->break_socket();
    if (core_->accepting) {
      core_->accepting = false;
      core_->end_reason = reason;
      abandoned.swap(core_->commands);
    }
  }
  for (auto& command : abandoned) command->abandon(reason);
  core_->wake();
}

void AmqpConnection::post(std::function<void(BrokerSession&)> work) {
  struct Task final : Command {
    explicit Task(std::function<void(BrokerSession&)> w) : work(std::move(w)) {}
    void run(BrokerSession& session) override { work(session); }
    void abandon(const std::string&) override {}
    std::function<void(BrokerSession&)> work;
  };
  submit(std::make_unique<Task>(std::move(work)));
}

void AmqpConnection::run(std::shared_ptr<Core> core) {
  if (core->connect()) core->serve();
  core->finish();
}

bool AmqpConnection::Core::connect() {
  const bool connected = open_socket() && session->log_in();
  connecting.store(false);
  return connected;
}

// The socket is handed to interrupt() before the login, which a broker may never answer.
bool AmqpConnection::Core::open_socket() {
  if (!session->open_socket()) return false;
  std::lock_guard lock(mutex);
  socket = session->socket();
  if (interrupted) break_socket();
  return true;
}

// Runs the commands and reads the broker's frames until the connection fails or
// its owner lets go of it.
void AmqpConnection::Core::serve() {
  bool socket_ready = true;
  auto socket_read_at = std::chrono::steady_clock::now();
  while (session->is_open()) {
    auto batch = take_commands();
    if (!batch) return;
    run_commands(*batch);
    if (socket_ready) socket_read_at = std::chrono::steady_clock::now();
    session->pump(socket_ready);
    socket_ready = false;
    if (!session->is_open() || session->frames_pending()) continue;
    // More commands: the socket is read too before they run, as a poll would.
    if (work_waiting()) {
      socket_ready = true;
      continue;
    }
    const auto interval = session->wake_interval();
    // Commands that keep waking the thread must not keep heartbeats from going out.
    socket_ready = waiter.wait(session->socket(), interval) ||
                   std::chrono::steady_clock::now() - socket_read_at >= interval;
  }
}

// The commands handed in so far; none once the owner has stopped or interrupted the connection.
std::optional<std::vector<std::unique_ptr<AmqpConnection::Command>>> AmqpConnection::Core::take_commands() {
  std::lock_guard lock(mutex);
  if (stop_requested || interrupted) return std::nullopt;
  return std::exchange(commands, {});
}

void AmqpConnection::Core::run_commands(std::vector<std::unique_ptr<Command>>& batch) {
  for (auto& command : batch) {
    if (session->is_open()) {
      command->run(*session);
    } else {
      command->abandon(session->failure());
    }
  }
}

bool AmqpConnection::Core::work_waiting() {
  std::lock_guard lock(mutex);
  return !commands.empty() || stop_requested || interrupted;
}

// The session ends for good: commands still waiting, and any handed in later, learn why.
void AmqpConnection::Core::finish() {
  session->fail("connection dropped");
  std::vector<std::unique_ptr<Command>> rest;
  std::string reason;
  {
    std::lock_guard lock(mutex);
    if (accepting) {
      accepting = false;
      end_reason = session->failure();
    }
    reason = end_reason;
    rest.swap(commands);
    socket = -1;  // closed with the session below
  }
  for (auto& command : rest) command->abandon(reason);
  session.reset();
}

}  // namespace quorvane_common::rabbitmq
