#pragma once
// The feed's record of what it did: one timestamped line per event, to standard
// error or a file. Safe to use from several threads.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "result.hpp"

namespace kavrel_feed {

class FeedLog {
 public:
  // Writes to standard error.
  FeedLog();
  // Appends to the file.
  static quorvane_common::Result<std::unique_ptr<FeedLog>> open(const std::filesystem::path& file);
  ~FeedLog();
  FeedLog(const FeedLog&) = delete;
  FeedLog& operator=(const FeedLog&) = delete;

  // Per-message lines ("sent ...") are written only when verbose.
  void set_verbose(bool verbose) { verbose_ = verbose; }
  bool verbose() const { return verbose_; }

  template <class... Args>
  void write(fmt::format_string<Args...> format, Args&&... args) {
    write_line(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  explicit FeedLog(std::FILE* file, bool owned);
  void write_line(std::string_view text);

  std::mutex mutex_;
  std::FILE* file_;
  bool owned_;
  bool verbose_ = true;
};

}  // namespace kavrel_feed
