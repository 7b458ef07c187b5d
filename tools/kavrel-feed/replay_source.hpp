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
  bool restamp = false;  // rewrite each message's timestamps to the moment it is taken
};

// Every line is checked when the file is read; an error names the file and line.
// The factory makes one independent reader per call.
quorvane_common::Result<SourceFactory> load_replay(const std::filesystem::path& file, ReplayOptions options);

// The text with the values of "timestamp" and "bar_timestamp" replaced by the
// given RFC 3339 texts (the bar time where a bar time is present).
std::string restamp(std::string_view text, std::string_view timestamp, std::string_view bar_timestamp);

}  // namespace kavrel_feed
