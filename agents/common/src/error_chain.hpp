#pragma once
// A general error: a message and the chain of causes below it, outermost first.
// Start-up failures travel as this and are printed as "Error: ..." with
// "Caused by:" and one line per cause.
#include <string>
#include <utility>
#include <vector>

namespace quorvane_common {

struct ErrorChain {
  std::string message;
  std::vector<std::string> causes;

  ErrorChain() = default;
  explicit ErrorChain(std::string message_, std::vector<std::string> causes_ = {})
      : message(std::move(message_)), causes(std::move(causes_)) {}

  // This error becomes the first cause of a new one with the given message.
  ErrorChain context(std::string outer) && {
    causes.insert(causes.begin(), std::move(message));
    message = std::move(outer);
    return std::move(*this);
  }
};

}  // namespace quorvane_common
