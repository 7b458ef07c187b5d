#include "platform/append_file.hpp"

#include <windows.h>
#include <sddl.h>

#include "platform/system_error.hpp"
#include "platform/wide_text.hpp"

namespace quorvane_common {

struct AppendFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  }
};

namespace {

// A file this program creates is its user's alone, as with mode 0600 elsewhere:
// full access for the owner, nothing inherited.
struct OwnerOnly {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  OwnerOnly() {
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                                nullptr))
      attributes.lpSecurityDescriptor = descriptor;
  }
  ~OwnerOnly() { ::LocalFree(descriptor); }
};

}  // namespace

Result<AppendFile, std::string> AppendFile::open(const std::string& path, Rule rule) {
  OwnerOnly owner_only;
  // Appending only, so every write lands at the end even with other writers;
  // others may read, write and delete it meanwhile, as on other systems.
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (rule == Rule::RegularOnly) flags |= FILE_FLAG_OPEN_REPARSE_POINT;  // the link itself, refused below
  auto handle = std::make_unique<Handle>();
  handle->file = ::CreateFileW(wide_text(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &owner_only.attributes,
                               OPEN_ALWAYS, flags, nullptr);
  if (handle->file == INVALID_HANDLE_VALUE) return unexpected(last_system_error_text());
  if (rule == Rule::RegularOnly) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle->file, &info)) return unexpected(last_system_error_text());
    if (::GetFileType(handle->file) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
      return unexpected(std::string("not a regular file"));
  }
  return AppendFile(std::move(handle));
}

Result<bool, std::string> AppendFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle_->file, bytes.data(), chunk, &written, nullptr)) return unexpected(last_system_error_text());
    if (written == 0) return unexpected(system_error_text(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return true;
}

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

}  // namespace quorvane_common
