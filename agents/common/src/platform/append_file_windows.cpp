#include "platform/append_file.hpp"

#include <windows.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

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

// The SID of the user this process runs as, as text; none if the system does not say.
std::optional<std::wstring> process_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::optional<std::wstring> result;
  wchar_t* text = nullptr;
  if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    result = text;
    ::LocalFree(text);
  }
  ::CloseHandle(token);
  return result;
}

// A file this program creates is its user's, as with mode 0600 elsewhere: full
// access for the user by the token's own SID, for SYSTEM and for Administrators,
// nothing inherited. Not for the owner as such: created from an elevated prompt,
// the owner is the Administrators group, and the same user's later runs without
// elevation could not open it.
struct UserOnly {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  UserOnly() {
    const auto user = process_user_sid();
    if (!user) return;  // the system's default for the directory, then
    const std::wstring sddl = L"D:P(A;;FA;;;" + *user + L")(A;;FA;;;SY)(A;;FA;;;BA)";
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      attributes.lpSecurityDescriptor = descriptor;
  }
  ~UserOnly() { ::LocalFree(descriptor); }
};

}  // namespace

Result<AppendFile, std::string> AppendFile::open(const std::string& path, Rule rule) {
  UserOnly user_only;
  // Appending only, so every write lands at the end even with other writers;
  // others may read, write and delete it meanwhile, as on other systems.
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (rule == Rule::RegularOnly) flags |= FILE_FLAG_OPEN_REPARSE_POINT;  // the link itself, refused below
  auto handle = std::make_unique<Handle>();
  handle->file = ::CreateFileW(wide_text(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &user_only.attributes,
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
