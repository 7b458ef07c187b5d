#pragma once
// Requests from outside to end the program. Ctrl+C, while the console still
// treats it as a signal (before raw mode), is an Interrupt. SIGTERM and SIGHUP,
// and on Windows Ctrl+Break, closing the console window, log-off and shut-down,
// are a Terminate. The system's side is in stop_requests_posix.cpp and
// stop_requests_windows.cpp.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "result.hpp"

namespace kavrel_tui {

enum class StopRequest : std::uint8_t { Interrupt, Terminate };

class StopRequests {
 public:
  using Requests = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, StopRequest)>;

  struct Kinds {
    bool interrupt = false;
    bool terminate = false;
  };

  // Listens for requests of the given kinds until destroyed; meanwhile they no
  // longer end the program by themselves. The error text is the system's.
  static quorvane_common::Result<std::unique_ptr<StopRequests>, std::string> listen(
      const boost::asio::any_io_executor& executor, Kinds kinds);

  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // Completes with the next request.
  template <class Token>
  auto async_wait(Token&& token) {
    return requests_->async_receive(std::forward<Token>(token));
  }

  struct Listener;  // the system's side

 private:
  StopRequests(std::shared_ptr<Requests> requests, std::shared_ptr<Listener> listener);

  std::shared_ptr<Requests> requests_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace kavrel_tui
