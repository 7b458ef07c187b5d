#include "replay_source.hpp"

#include <fmt/format.h>

#include <fstream>

#include "alerts/convert.hpp"
#include "alerts/decode.hpp"
#include "message_summary.hpp"
#include "platform/file_path.hpp"

namespace kavrel_feed {
namespace {

namespace alerts = quorvane_common::alerts;
using quorvane_common::unexpected;

class ReplaySource final : public MessageSource {
 public:
  ReplaySource(std::shared_ptr<const std::vector<FeedMessage>> messages, ReplayOptions options)
      : messages_(std::move(messages)), options_(options) {}

  std::optional<FeedMessage> next() override {
    if (position_ == messages_->size()) {
      if (!options_.loop) return std::nullopt;
      position_ = 0;
    }
    FeedMessage message = (*messages_)[position_++];
    if (options_.restamp) {
      const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
      const auto bar = std::chrono::floor<std::chrono::minutes>(now);
      message.server_message =
          restamp(message.server_message, alerts::format_rfc3339_utc(now), alerts::format_rfc3339_utc(bar));
    }
    return message;
  }

 private:
  std::shared_ptr<const std::vector<FeedMessage>> messages_;
  ReplayOptions options_;
  std::size_t position_ = 0;
};

void replace_string_value(std::string& text, std::string_view key, std::string_view value) {
  const std::string pattern = fmt::format("\"{}\":\"", key);
  const auto start = text.find(pattern);
  if (start == std::string::npos) return;
  const auto value_start = start + pattern.size();
  const auto value_end = text.find('"', value_start);
  if (value_end == std::string::npos) return;
  text.replace(value_start, value_end - value_start, value);
}

}  // namespace

std::string restamp(std::string_view text, std::string_view timestamp, std::string_view bar_timestamp) {
  std::string result(text);
  // The quote before each key keeps "timestamp" from matching inside "bar_timestamp".
  replace_string_value(result, "timestamp", timestamp);
  replace_string_value(result, "bar_timestamp", bar_timestamp);
  return result;
}

quorvane_common::Result<SourceFactory> load_replay(const std::filesystem::path& file, ReplayOptions options) {
  std::ifstream input(file);
  if (!input) return unexpected(fmt::format("cannot read {}", quorvane_common::path_text(file)));
  auto messages = std::make_shared<std::vector<FeedMessage>>();
  std::string line;
  for (int number = 1; std::getline(input, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto decoded = alerts::decode_server_message(line);
    if (!decoded) return unexpected(fmt::format("{}:{}: {}", quorvane_common::path_text(file), number, decoded.error()));
    messages->push_back({line, std::nullopt, summarize(*decoded), 1.0});
  }
  if (messages->empty()) return unexpected(fmt::format("{} holds no messages", quorvane_common::path_text(file)));
  return SourceFactory([messages = std::shared_ptr<const std::vector<FeedMessage>>(std::move(messages)), options] {
    return std::make_unique<ReplaySource>(messages, options);
  });
}

}  // namespace kavrel_feed
