#include "main/stop_requests.hpp"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/system_error.hpp"

namespace kavrel_tui {
namespace {

// How long the console control handler holds the system back after closing the
// window, log-off or shut-down: the program blanks its table and says it stopped
// meanwhile, and ends the process itself. Windows ends it after 5 s anyway.
constexpr DWORD orderly_end_limit_ms = 4500;

std::mutex listeners_mutex;
std::vector<StopRequests::Listener*> listeners;

}  // namespace

struct StopRequests::Listener {
  std::shared_ptr<Requests> requests;
  bool interrupt = false;
  bool terminate = false;

  ~Listener() {
    const std::lock_guard lock(listeners_mutex);
    std::erase(listeners, this);
  }
};

namespace {

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
  const StopRequest kind = event == CTRL_C_EVENT ? StopRequest::Interrupt : StopRequest::Terminate;
  bool heard = false;
  {
    const std::lock_guard lock(listeners_mutex);
    for (StopRequests::Listener* listener : listeners) {
      if (kind == StopRequest::Interrupt ? !listener->interrupt : !listener->terminate) continue;
      listener->requests->try_send(boost::system::error_code{}, kind);
      heard = true;
    }
  }
  // Nobody listens: the system's own handling, which ends the process.
  if (!heard) return FALSE;
  // The process ends as soon as this returns for these: wait for the program instead.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    ::Sleep(orderly_end_limit_ms);
  return TRUE;
}

}  // namespace

quorvane_common::Result<std::unique_ptr<StopRequests>, std::string> StopRequests::listen(
    const boost::asio::any_io_executor& executor, Kinds kinds) {
  static const bool installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  static const std::string install_error = installed ? std::string() : quorvane_common::last_system_error_text();
  if (!installed) return quorvane_common::unexpected(install_error);

  auto requests = std::make_shared<Requests>(executor, 4);
  auto listener = std::make_shared<Listener>();
  listener->requests = requests;
  listener->interrupt = kinds.interrupt;
  listener->terminate = kinds.terminate;
  {
    const std::lock_guard lock(listeners_mutex);
    listeners.push_back(listener.get());
  }
  return std::unique_ptr<StopRequests>(new StopRequests(std::move(requests), std::move(listener)));
}

StopRequests::StopRequests(std::shared_ptr<Requests> requests, std::shared_ptr<Listener> listener)
    : requests_(std::move(requests)), listener_(std::move(listener)) {}

StopRequests::~StopRequests() = default;

}  // namespace kavrel_tui
