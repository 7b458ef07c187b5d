#include "sample_feed.hpp"

#include <fstream>
#include <variant>

#include "alerts/decode.hpp"

namespace kavrel_test {

std::string sample_feed_file() { return std::string(KAVREL_SOURCE_DIR) + "/samples/sample-feed.jsonl"; }

std::vector<std::string> first_sample_symbols(std::size_t count) {
  namespace alerts = quorvane_common::alerts;
  std::vector<std::string> symbols;
  std::ifstream file(sample_feed_file());
  for (std::string line; symbols.size() < count && std::getline(file, line);) {
    auto message = alerts::decode_server_message(line);
    if (message && std::holds_alternative<alerts::AlertRow>(*message))
      symbols.push_back(std::get<alerts::AlertRow>(*message).symbol);
  }
  return symbols;
}

}  // namespace kavrel_test
