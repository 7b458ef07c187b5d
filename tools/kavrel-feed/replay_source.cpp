#include "replay_source.hpp"

#include <fmt/format.h>

#include <fstream>

#include "alerts/decode.hpp"
#include "alerts/encode.hpp"
#include "message_summary.hpp"
#include "platform/file_path.hpp"
#include "row_record.hpp"

namespace kavrel_feed {
namespace {

namespace alerts = quorvane_common::alerts;
using quorvane_common::unexpected;

class ReplaySource final : public MessageSource {
 public:
  ReplaySource(std::shared_ptr<const std::vector<FeedMessage>> messages, bool loop)
      : messages_(std::move(messages)), loop_(loop) {}

  std::optional<FeedMessage> next() override {
    if (position_ == messages_->size()) {
      if (!loop_) return std::nullopt;
      position_ = 0;
    }
    return (*messages_)[position_++];
  }

 private:
  std::shared_ptr<const std::vector<FeedMessage>> messages_;
  bool loop_;
  std::size_t position_ = 0;
};

}  // namespace

void stamp_now(FeedMessage& message) {
  if (!message.restamp) return;
  // Checked when the file was read, and written by the feed since.
  auto decoded = alerts::decode_server_message(message.server_message);
  if (!decoded) return;
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const alerts::Instant bar(std::chrono::floor<std::chrono::minutes>(now));
  if (auto* row = std::get_if<alerts::AlertRow>(&*decoded)) {
    row->timestamp = now;
    if (row->bar_timestamp) row->bar_timestamp = bar;
    if (message.evaluated_alert) message.evaluated_alert = alerts::encode_json(evaluated_from_row(*row));
  } else if (auto* news = std::get_if<alerts::NewsContext>(&*decoded)) {
    news->timestamp = now;
  }
  message.server_message = alerts::encode_server_message(*decoded);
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
    const auto* row = std::get_if<alerts::AlertRow>(&*decoded);
    if (options.alerts_only && !row) continue;
    FeedMessage message{line, std::nullopt, summarize(*decoded), 1.0, options.restamp};
    if (options.alerts_only) message.evaluated_alert = alerts::encode_json(evaluated_from_row(*row));
    messages->push_back(std::move(message));
  }
  if (messages->empty()) {
    return unexpected(options.alerts_only ? fmt::format("{} holds no alerts to publish", quorvane_common::path_text(file))
                                          : fmt::format("{} holds no messages", quorvane_common::path_text(file)));
  }
  return SourceFactory([messages = std::shared_ptr<const std::vector<FeedMessage>>(std::move(messages)),
                        loop = options.loop] { return std::make_unique<ReplaySource>(messages, loop); });
}

}  // namespace kavrel_feed
