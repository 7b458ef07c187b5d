#include "main/stop_requests.hpp"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system_error.hpp"

namespace kavrel_tui {
namespace {

// How long the console control handler holds the system back after closing the
// window, and the hidden window after log-off or shut-down: the program blanks
// its table and says it stopped meanwhile, and ends the process itself. Windows
// ends it after 5 s anyway.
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

// Tells every listener of the kind; whether any listens.
bool tell(StopRequest kind) {
  bool heard = false;
  const std::lock_guard lock(listeners_mutex);
  for (StopRequests::Listener* listener : listeners) {
    if (kind == StopRequest::Interrupt ? !listener->interrupt : !listener->terminate) continue;
    listener->requests->try_send(boost::system::error_code{}, kind);
    heard = true;
  }
  return heard;
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
  const StopRequest kind = event == CTRL_C_EVENT ? StopRequest::Interrupt : StopRequest::Terminate;
  // Nobody listens: the system's own handling, which ends the process.
  if (!tell(kind)) return FALSE;
  // The process ends as soon as this returns for these: wait for the program instead.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    ::Sleep(orderly_end_limit_ms);
  return TRUE;
}

// A console program that loads user32, as this one does, gets no log-off or
// shut-down console event: the system tells top-level windows instead. This one
// is never shown; its thread lives as long as the process.
LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the program never holds the session back
    case WM_ENDSESSION:
      // The session may end as soon as this returns: the program stops in order
      // meanwhile and ends the process itself.
      if (wparam && tell(StopRequest::Terminate)) ::Sleep(orderly_end_limit_ms);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

void watch_session_end() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = on_session_message;
  type.hInstance = instance;
  type.lpszClassName = L"kavrel session end";
  if (::RegisterClassExW(&type) == 0) return;
  // A top-level window, not a message-only one: only those hear of the session's end.
  const HWND window = ::CreateWindowExW(0, type.lpszClassName, L"kavrel", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                        instance, nullptr);
  if (window == nullptr) return;
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
}

}  // namespace

quorvane_common::Result<std::unique_ptr<StopRequests>, std::string> StopRequests::listen(
    const boost::asio::any_io_executor& executor, Kinds kinds) {
  static const bool installed = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  // Without a window there is only the console's events; nothing to report.
  static const bool watching_session = [] {
    std::thread(watch_session_end).detach();
    return true;
  }();
  (void)watching_session;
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
