#include "feed_log.hpp"

#include <fmt/chrono.h>

#include <chrono>
#include <cstring>

#include "platform/file_path.hpp"

namespace kavrel_feed {

FeedLog::FeedLog() : FeedLog(stderr, false) {}

FeedLog::FeedLog(std::FILE* file, bool owned) : file_(file), owned_(owned) {}

quorvane_common::Result<std::unique_ptr<FeedLog>> FeedLog::open(const std::filesystem::path& file) {
  std::FILE* handle = quorvane_common::open_stdio_file(file, "a");
  if (!handle)
    return quorvane_common::unexpected(
        fmt::format("cannot open log file {}: {}", quorvane_common::path_text(file), std::strerror(errno)));
  return std::unique_ptr<FeedLog>(new FeedLog(handle, true));
}

FeedLog::~FeedLog() {
  if (owned_) std::fclose(file_);
}

void FeedLog::write_line(std::string_view text) {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto line = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z {}\n", fmt::gmtime(std::chrono::system_clock::to_time_t(seconds)),
                                (now - seconds).count(), text);
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace kavrel_feed
