#pragma once
// A file opened for appending only, written in whole pieces: the log and the
// record of received alerts.
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"

namespace quorvane_common {

class AppendFile {
 public:
  enum class Rule : unsigned char {
    // Whatever the path names, created private to the user when missing.
    Any,
    // As Any, but only a regular file, never reached through a symbolic link, and
    // the open never waits (on a FIFO, say): for a file in a shared directory.
    RegularOnly,
  };

  // The error text is the system's.
  static Result<AppendFile, std::string> open(const std::string& path, Rule rule);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  ~AppendFile();

  // Writes every byte, retrying short writes; the system's error text when it cannot.
  Result<bool, std::string> write_all(std::string_view bytes);

  struct Handle;  // the system's handle on the open file

 private:
  explicit AppendFile(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
};

}  // namespace quorvane_common
