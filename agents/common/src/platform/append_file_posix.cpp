#include "platform/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.hpp"

namespace quorvane_common {

struct AppendFile::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

Result<AppendFile, std::string> AppendFile::open(const std::string& path, Rule rule) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY;
  if (rule == Rule::RegularOnly) flags |= O_NOFOLLOW | O_NONBLOCK;
  auto handle = std::make_unique<Handle>();
  handle->fd = ::open(path.c_str(), flags, 0600);
  if (handle->fd < 0) return unexpected(last_system_error_text());
  if (rule == Rule::RegularOnly) {
    struct stat st {};
    if (::fstat(handle->fd, &st) != 0) return unexpected(last_system_error_text());
    if (!S_ISREG(st.st_mode)) return unexpected(std::string("not a regular file"));
    // O_NONBLOCK only kept a FIFO from blocking the open; writes to a file block as usual.
    ::fcntl(handle->fd, F_SETFL, O_WRONLY | O_APPEND);
  }
  return AppendFile(std::move(handle));
}

Result<bool, std::string> AppendFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(handle_->fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return unexpected(system_error_text(written < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

}  // namespace quorvane_common
