#pragma once
// Messages replayed from a JSON-lines file: one server message JSON text per line.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "message_source.hpp"
#include "result.hpp"

namespace kavrel_feed {

struct ReplayOptions {
  bool loop = false;     // start again from the first line after the last
  bool restamp = false;  // give each message the timestamps of the moment it is sent
  // Only the alerts, each with its evaluated alert record too: what the RabbitMQ
  // exchange carries. A file without alerts is then refused.
  bool alerts_only = false;
};

// Every line is checked when the file is read; an error names the file and line.
// The factory makes one independent reader per call.
quorvane_common::Result<SourceFactory> load_replay(const std::filesystem::path& file, ReplayOptions options);

}  // namespace kavrel_feed
