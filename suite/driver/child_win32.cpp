#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/win32_text.h"
#include "suite/driver/child.h"
#include "suite/driver/command_line.h"
#include "suite/driver/text.h"

namespace suite {
namespace {

using harness::win32::narrow_lossy;
using harness::win32::widen;

// Owns one handle; closes it when dropped.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  Handle read;
  Handle write;
};

std::string last_error() {
  return describe_os_error(static_cast<int>(::GetLastError()));
}

// Neither end is inheritable: the child's end is made so just before the
// start, and even then only the child that names it in its handle list gets it.
std::expected<Pipe, std::string> make_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) {
    return std::unexpected(fmt::format("cannot create a pipe: {}", last_error()));
  }
  return Pipe{Handle(read), Handle(write)};
}

bool make_inheritable(const Handle& handle) {
  return ::SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

// The block CreateProcessW takes: "NAME=value" entries in UTF-16, sorted by
// name without regard to case (as Windows sorts them), each name once (the
// last entry given wins), ended by an empty entry.
std::wstring environment_block(const std::vector<std::string>& environment) {
  struct Entry {
    std::wstring name;
    std::wstring text;
  };
  std::vector<Entry> entries;
  for (const std::string& entry : environment) {
    std::wstring text = widen(entry);
    const auto equals = text.find(L'=', 1);
    std::wstring name = text.substr(0, equals);
    entries.push_back(Entry{std::move(name), std::move(text)});
  }
  const auto compare = [](const std::wstring& left, const std::wstring& right) {
    return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                  static_cast<int>(right.size()), TRUE);
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& left, const Entry& right) {
    return compare(left.name, right.name) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool replaced_later =
        i + 1 < entries.size() && compare(entries[i].name, entries[i + 1].name) == CSTR_EQUAL;
    if (replaced_later) continue;
    block += entries[i].text;
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The attribute list that hands the child exactly these handles and no other
// inheritable handle of the process, so that two threads starting children at
// once never leak each other's pipe ends (a pipe whose write end leaked into
// another child never reaches its end).
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (initialised_) ::DeleteProcThreadAttributeList(list());
  }

  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, std::string> get() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
      return std::unexpected(fmt::format("cannot make an attribute list: {}", last_error()));
    }
    initialised_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return std::unexpected(fmt::format("cannot list the inherited handles: {}", last_error()));
    }
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  }
  std::vector<HANDLE> handles_;
  std::vector<std::byte> buffer_;
  bool initialised_ = false;
};

struct Started {
  Handle process;
  DWORD pid = 0;
};

// Starts the child with the three standard handles given, which must be
// inheritable and distinct. No console window: the child's streams are ours.
std::expected<Started, std::string> spawn(const ProcessRequest& request, HANDLE input,
                                          HANDLE output, HANDLE error_output, DWORD flags) {
  const std::string program = path_text(request.program);
  auto line = windows_command_line(request.argv0.value_or(program), request.arguments);
  if (!line) return std::unexpected(fmt::format("cannot start {}: {}", program, line.error()));
  std::wstring command_line = widen(*line);
  std::wstring environment = environment_block(request.environment);
  const std::wstring directory = request.working_directory.wstring();

  HandleList inherited({input, output, error_output});
  auto attributes = inherited.get();
  if (!attributes)
    return std::unexpected(fmt::format("cannot start {}: {}", program, attributes.error()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error_output;
  startup.lpAttributeList = *attributes;
  PROCESS_INFORMATION info{};
  // bInheritHandles must be TRUE for the handle list to apply; the list then
  // limits inheritance to its three handles.
  if (!::CreateProcessW(
          request.program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
          flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
          environment.data(), directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
          &info)) {
    return std::unexpected(fmt::format("cannot start {}: {}", program, last_error()));
  }
  ::CloseHandle(info.hThread);
  return Started{Handle(info.hProcess), info.dwProcessId};
}

// A child that closed its input or ended early just does not get the rest:
// the write then fails with ERROR_BROKEN_PIPE or ERROR_NO_DATA.
void write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return;
    bytes.remove_prefix(written);
  }
}

// Blocking reads on an anonymous pipe, one thread per stream. The end of the
// stream shows as ERROR_BROKEN_PIPE once every holder of the write end has
// closed it; any other failure counts as an empty stream.
std::string read_all(HANDLE handle) noexcept {
  try {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) return bytes;
        return {};
      }
      if (got == 0) return bytes;
      bytes.append(buffer, got);
    }
  } catch (...) {
    return {};
  }
}

// Names of the NTSTATUS codes that crashing programs end with.
std::string_view status_name(std::uint32_t code) {
  switch (code) {
    case 0xC0000005:
      return "STATUS_ACCESS_VIOLATION";
    case 0xC000001D:
      return "STATUS_ILLEGAL_INSTRUCTION";
    case 0xC0000094:
      return "STATUS_INTEGER_DIVIDE_BY_ZERO";
    case 0xC00000FD:
      return "STATUS_STACK_OVERFLOW";
    case 0xC0000135:
      return "STATUS_DLL_NOT_FOUND";
    case 0xC0000139:
      return "STATUS_ENTRYPOINT_NOT_FOUND";
    case 0xC000013A:
      return "STATUS_CONTROL_C_EXIT";
    case 0xC0000374:
      return "STATUS_HEAP_CORRUPTION";
    case 0xC0000409:
      return "STATUS_STACK_BUFFER_OVERRUN";
    default:
      return {};
  }
}

}  // namespace

std::string ExitStatus::describe() const {
  const auto exit_code = code();
  if (!exit_code) return fmt::format("windows exit status: {}", value_);
  const auto unsigned_code = static_cast<std::uint32_t>(*exit_code);
  // Error-severity NTSTATUS codes (0xC0000000 to 0xCFFFFFFF, the customer
  // bit clear): the process crashed or the system ended it. A program's own
  // exit(-1) is 0xFFFFFFFF and stays decimal.
  if ((unsigned_code & 0xF0000000U) == 0xC0000000U) {
    std::string text = fmt::format("exit status: 0x{:08X}", unsigned_code);
    if (auto name = status_name(unsigned_code); !name.empty()) text += fmt::format(" ({})", name);
    return text;
  }
  return fmt::format("exit status: {}", *exit_code);
}

std::string describe_os_error(int error) {
  return harness::win32::error_text(static_cast<unsigned long>(error));
}

const std::string_view EXECUTABLE_SUFFIX = ".exe";

bool same_variable_name(std::string_view left, std::string_view right) {
  const std::wstring wide_left = widen(left);
  const std::wstring wide_right = widen(right);
  return ::CompareStringOrdinal(wide_left.data(), static_cast<int>(wide_left.size()),
                                wide_right.data(), static_cast<int>(wide_right.size()),
                                TRUE) == CSTR_EQUAL;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(narrow_lossy(text));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::unexpected(fmt::format("cannot find the running executable: {}", last_error()));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

namespace detail {

struct Child::State {
  std::string program;
  Started started;
  Handle input;
  Handle output;
  Handle error_output;
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;
Child::~Child() = default;

std::expected<Child, std::string> Child::start(const ProcessRequest& request) {
  auto input = make_pipe();
  if (!input) return std::unexpected(input.error());
  auto output = make_pipe();
  if (!output) return std::unexpected(output.error());
  auto error_output = make_pipe();
  if (!error_output) return std::unexpected(error_output.error());
  if (!make_inheritable(input->read) || !make_inheritable(output->write) ||
      !make_inheritable(error_output->write)) {
    return std::unexpected(
        fmt::format("cannot start {}: {}", path_text(request.program), last_error()));
  }
  auto started =
      spawn(request, input->read.get(), output->write.get(), error_output->write.get(), 0);
  if (!started) return std::unexpected(started.error());

  // Our copies of the child's ends go when the pipes are dropped here, or the
  // readers would never see the end of the streams and the child never the
  // end of its input.
  auto state = std::make_unique<State>();
  state->program = path_text(request.program);
  state->started = std::move(*started);
  state->input = std::move(input->write);
  state->output = std::move(output->read);
  state->error_output = std::move(error_output->read);
  return Child(std::move(state));
}

void Child::write_input(std::string_view bytes) noexcept {
  write_all(state_->input.get(), bytes);
  state_->input.reset();
}

void Child::close_input() noexcept {
  state_->input.reset();
}

std::string Child::read_output() noexcept {
  return read_all(state_->output.get());
}

std::string Child::read_error() noexcept {
  return read_all(state_->error_output.get());
}

void Child::kill() noexcept {
  ::TerminateProcess(state_->started.process.get(), 1);
}

std::expected<ExitStatus, std::string> Child::wait() {
  const HANDLE process = state_->started.process.get();
  DWORD exit_code = 0;
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process, &exit_code)) {
    return std::unexpected(fmt::format("cannot wait for {}: {}", state_->program, last_error()));
  }
  return ExitStatus::from_exit_code(exit_code);
}

int Child::pid() const {
  return static_cast<int>(state_->started.pid);
}

}  // namespace detail

std::expected<int, std::string> start_detached(const ProcessRequest& request) {
  const std::string program = path_text(request.program);
  if (request.input) {
    return std::unexpected(fmt::format("cannot start {}: a detached child gets no input", program));
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr));
  if (null_input.get() == INVALID_HANDLE_VALUE) {
    return std::unexpected(fmt::format("cannot open NUL: {}", last_error()));
  }
  // Inheritable copies of our own output and error (or NUL where we have none);
  // copies, so that the list never names one handle twice.
  const auto copy_of = [&](DWORD which) -> Handle {
    HANDLE ours = ::GetStdHandle(which);
    HANDLE copy = nullptr;
    if (ours == nullptr || ours == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      copy = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);
    }
    return Handle(copy);
  };
  const Handle output = copy_of(STD_OUTPUT_HANDLE);
  const Handle error_output = copy_of(STD_ERROR_HANDLE);
  // Its own process group, so that a Ctrl-C meant for us does not reach it.
  auto started =
      spawn(request, null_input.get(), output.get(), error_output.get(), CREATE_NEW_PROCESS_GROUP);
  if (!started) return std::unexpected(started.error());
  return static_cast<int>(started->pid);
}

}  // namespace suite
