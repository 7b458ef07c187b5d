#include "main/stop_requests.hpp"

#include <boost/asio/signal_set.hpp>

#include <csignal>

namespace kavrel_tui {
namespace asio = boost::asio;

struct StopRequests::Listener {
  Listener(const asio::any_io_executor& executor, std::shared_ptr<Requests> requests)
      : signals(executor), requests(std::move(requests)) {}

  asio::signal_set signals;
  std::shared_ptr<Requests> requests;
};

namespace {

// A signal that arrives as the listener goes finds it gone and is dropped.
void watch(const std::shared_ptr<StopRequests::Listener>& listener) {
  listener->signals.async_wait([weak = std::weak_ptr(listener)](boost::system::error_code error, int number) {
    const auto listener = weak.lock();
    if (error || !listener) return;
    listener->requests->try_send(boost::system::error_code{},
                                 number == SIGINT ? StopRequest::Interrupt : StopRequest::Terminate);
    watch(listener);
  });
}

}  // namespace

quorvane_common::Result<std::unique_ptr<StopRequests>, std::string> StopRequests::listen(
    const asio::any_io_executor& executor, Kinds kinds) {
  auto requests = std::make_shared<Requests>(executor, 4);
  auto listener = std::make_shared<Listener>(executor, requests);
  boost::system::error_code error;
  if (kinds.interrupt) listener->signals.add(SIGINT, error);
  if (kinds.terminate && !error) listener->signals.add(SIGTERM, error);
  if (kinds.terminate && !error) listener->signals.add(SIGHUP, error);
  if (error) return quorvane_common::unexpected(error.message());
  watch(listener);
  return std::unique_ptr<StopRequests>(new StopRequests(std::move(requests), std::move(listener)));
}

StopRequests::StopRequests(std::shared_ptr<Requests> requests, std::shared_ptr<Listener> listener)
    : requests_(std::move(requests)), listener_(std::move(listener)) {}

StopRequests::~StopRequests() = default;

}  // namespace kavrel_tui
