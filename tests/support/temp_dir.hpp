#pragma once
// A private temporary directory, removed with everything in it at the end of the test.
#include <filesystem>
#include <string>
#include <string_view>

namespace kavrel_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file under the directory and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when there is none.
std::string read_file(const std::filesystem::path& path);

}  // namespace kavrel_test
