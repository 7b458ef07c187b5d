#include "server_message_events.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "overloaded.hpp"

namespace kavrel_core {

namespace alerts = quorvane_common::alerts;
namespace logging = quorvane_common::log;

bool forward(alerts::ServerMessage&& message, const EventSender& events, const MessageLogTexts& texts) {
  return std::visit(Overloaded{
                        [&](alerts::AlertRow& row) {
                          events.send(Row{std::move(row)});
                          return true;
                        },
                        [&](alerts::NewsContext& context) {
                          logging::debug(texts.target, fmt::runtime(texts.news_context), context.symbol);
                          events.send(News{std::move(context)});
                          return true;
                        },
                        [&](alerts::Status& status) {
                          logging::debug(texts.target, fmt::runtime(texts.status), status.connected);
                          if (status.connected) {
                            events.send(Connected{});
                          } else {
                            events.send(Disconnected{});
                          }
                          return true;
                        },
                        [](alerts::Ping&) { return false; },
                    },
                    message);
}

}  // namespace kavrel_core
