// Commands on Windows: CreateProcessW with a command line quoted so that the
// program splits it back into the same arguments, no console window, output to
// NUL, and standard input an anonymous pipe whose end is switched to
// non-blocking writes (PIPE_NOWAIT), so a command that does not read gets what
// fits, as on POSIX systems. The process starts suspended and runs only once it
// is in a job object of its own: end() ends the job, and with it everything the
// command started. Its end is noticed through Asio's wait on the process handle,
// which the system's thread pool completes onto the executor.

// Winsock first, as Asio's headers require it before windows.h.
#include <winsock2.h>
#include <windows.h>

#include <boost/asio/error.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <limits>
#include <optional>
#include <string_view>

#include "notify/process.hpp"
#include "platform/system_error.hpp"

namespace kavrel_tui::notify {
namespace {

namespace asio = boost::asio;
using quorvane_common::last_system_error_text;
using quorvane_common::unexpected;

// The pipe is asked for room for the whole input up to this size.
constexpr std::size_t max_pipe_size = 1 << 20;
constexpr std::size_t input_piece = 4096;

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// The attribute list of STARTUPINFOEXW, freed on every path.
class AttributeList {
 public:
  AttributeList() = default;
  ~AttributeList() {
    if (initialised_) ::DeleteProcThreadAttributeList(get());
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  bool initialise(DWORD count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    initialised_ = ::InitializeProcThreadAttributeList(get(), count, 0, &size) != FALSE;
    return initialised_;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<std::byte> storage_;
  bool initialised_ = false;
};

// UTF-8 to the system's UTF-16; none, with the system's error left, when the
// text is not UTF-8.
std::optional<std::wstring> wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, result.data(), length);
  return result;
}

// One argument as the C run time and CommandLineToArgvW split it back: in
// quotes when empty or holding a blank or a quote; inside them a quote is
// escaped with a backslash, and backslashes are doubled where a quote follows
// them. Elsewhere backslashes stand for themselves.
void append_argument(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The program name is split by other rules (quotes only, no escapes) and a
// file name cannot hold a quote, so it is always quoted and never escaped.
std::optional<std::wstring> command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  auto program = wide(argv.front());
  if (!program) return std::nullopt;
  if (program->find(L'"') != std::wstring::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  line += L'"';
  line += *program;
  line += L'"';
  for (std::size_t i = 1; i < argv.size(); ++i) {
    auto argument = wide(argv[i]);
    if (!argument) return std::nullopt;
    line += L' ';
    append_argument(line, *argument);
  }
  return line;
}

// A variable's name: up to its first '=' after the first character, as the
// hidden ones for each drive's directory ("=C:=C:\work") start with one.
std::wstring_view name_of(std::wstring_view variable) { return variable.substr(0, variable.find(L'=', 1)); }

// Names are compared as the system does: ordinal, without case.
int compare_names(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// kavrel's own environment with the additions set over it, as a block of
// UTF-16 "name=value" strings sorted by name, as CreateProcessW expects.
std::optional<std::wstring> environment_block(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::wstring> variables;
  std::vector<std::wstring> added;
  for (const auto& [name, value] : additions) {
    auto wide_name = wide(name);
    auto wide_value = wide(value);
    if (!wide_name || !wide_value) return std::nullopt;
    added.push_back(*wide_name + L'=' + *wide_value);
  }
  wchar_t* current = ::GetEnvironmentStringsW();
  if (current == nullptr) return std::nullopt;
  for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view variable(entry);
    const bool replaced = std::ranges::any_of(added, [&](const std::wstring& addition) {
      return compare_names(name_of(addition), name_of(variable)) == CSTR_EQUAL;
    });
    if (!replaced) variables.emplace_back(variable);
  }
  ::FreeEnvironmentStringsW(current);
  variables.insert(variables.end(), added.begin(), added.end());
  std::ranges::stable_sort(variables, [](const std::wstring& a, const std::wstring& b) {
    return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& variable : variables) {
    block += variable;
    block += L'\0';
  }
  if (variables.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The null device, for the command's output; inherited by the command only.
Handle open_null_device() {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A job that kills its processes when its last handle closes, so they do not
// outlive kavrel should it end without ending them.
Handle create_job() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.reset();
  return job;
}

}  // namespace

struct Process::Watch : std::enable_shared_from_this<Process::Watch> {
  Watch(const asio::any_io_executor& executor, HANDLE process, Handle job, std::function<void()> ended)
      : process(executor, process), job(std::move(job)), ended(std::move(ended)) {}

  asio::windows::object_handle process;  // signalled once the process has ended
  Handle job;
  bool terminated = false;
  std::function<void()> ended;

  bool has_ended() { return ::WaitForSingleObject(process.native_handle(), 0) == WAIT_OBJECT_0; }

  void watch() {
    process.async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (error == asio::error::operation_aborted) return;
      // A wait the system could not keep is taken as the end too: the Process
      // is then let go of, and its job with it.
      self->finish();
    });
  }

  void finish() {
    if (!ended) return;  // let go of by its Process
    auto callback = std::move(ended);
    ended = nullptr;
    callback();
  }

  // The whole job: a script's own children end with it.
  void kill() {
    if (!job || has_ended()) return;
    ::TerminateJobObject(job.get(), 1);
    terminated = true;
  }

  // A command that ended by itself leaves what it started running, as a
  // session outlives its leader on POSIX systems: the job stops killing its
  // processes at its close before the last handle to it goes.
  void let_go_of_job() {
    if (!job) return;
    if (!terminated) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
      ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &none, sizeof none);
    }
    job.reset();
  }
};

quorvane_common::Result<std::unique_ptr<Process>, std::string> Process::start(const asio::any_io_executor& executor,
                                                                               const CommandLine& command,
                                                                               std::function<void()> ended) {
  if (command.argv.empty() || command.argv.front().empty()) return unexpected(std::string("no program given"));

  auto line = command_line(command.argv);
  if (!line) return unexpected(last_system_error_text());
  auto environment = environment_block(command.environment);
  if (!environment) return unexpected(last_system_error_text());

  // Both ends start out not inheritable; the command's end is then made so, and
  // the handle list below hands it to the command alone.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  const DWORD pipe_size = static_cast<DWORD>(std::min(command.input.size(), max_pipe_size));
  if (!::CreatePipe(&read_end, &write_end, nullptr, pipe_size)) return unexpected(last_system_error_text());
  Handle child_input(read_end);
  Handle input(write_end);
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(input.get(), &mode, nullptr, nullptr) ||
      !::SetHandleInformation(child_input.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return unexpected(last_system_error_text());
  Handle null_device = open_null_device();
  if (!null_device) return unexpected(last_system_error_text());
  Handle job = create_job();
  if (!job) return unexpected(last_system_error_text());

  // Only these two handles are inherited, whatever else kavrel has open.
  AttributeList attributes;
  HANDLE inherited[] = {child_input.get(), null_device.get()};
  if (!attributes.initialise(1) || !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                                inherited, sizeof inherited, nullptr, nullptr))
    return unexpected(last_system_error_text());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_input.get();
  startup.StartupInfo.hStdOutput = null_device.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = attributes.get();

  // No application name: the system finds the program as it does for a
  // command line (the program's directory, the current one, the system's, then PATH).
  PROCESS_INFORMATION started{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE, flags, environment->data(), nullptr,
                        &startup.StartupInfo, &started))
    return unexpected(last_system_error_text());
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  // It runs only once it is in the job, so nothing it starts escapes end().
  if (!::AssignProcessToJobObject(job.get(), process.get()) || ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    auto error = last_system_error_text();
    ::TerminateProcess(process.get(), 1);
    return unexpected(std::move(error));
  }
  thread.reset();
  child_input.reset();
  null_device.reset();

  // A command that ended at once, or does not read, must not hold kavrel: what
  // does not fit now is dropped. Written in pieces, as a non-blocking write
  // larger than the room left may write nothing rather than what fits.
  std::string_view rest = command.input;
  while (!rest.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), input_piece));
    if (!::WriteFile(input.get(), rest.data(), piece, &written, nullptr) || written == 0) break;
    rest.remove_prefix(written);
  }
  input.reset();

  auto watch = std::make_shared<Watch>(executor, process.release(), std::move(job), std::move(ended));
  watch->watch();
  return std::unique_ptr<Process>(new Process(std::move(watch)));
}

void Process::end() { watch_->kill(); }

Process::~Process() {
  watch_->ended = nullptr;
  watch_->kill();
  watch_->let_go_of_job();
  // The wait's handler still holds the Watch, and with it the process handle,
  // until the cancellation reaches it.
  boost::system::error_code ignored;
  watch_->process.cancel(ignored);
}

}  // namespace kavrel_tui::notify
