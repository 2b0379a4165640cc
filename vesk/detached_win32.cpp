#include "vesk/detached.h"

#include <windows.h>

#include <vector>

#include <fmt/format.h>

#include "vesk/command_line.h"
#include "vesk/win32_support.h"

namespace vesk {
namespace {

class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    ok_ = ::InitializeProcThreadAttributeList(get(), count, 0, &size) != FALSE;
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (ok_) ::DeleteProcThreadAttributeList(get());
  }
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<unsigned char> storage_;
  bool ok_ = false;
};

std::unexpected<std::string> last_error(std::string_view what) {
  return std::unexpected(fmt::format("{}: {}", what, win32_error_text(::GetLastError())));
}

}  // namespace

std::vector<std::string> own_executable_candidates(std::string_view argv0) {
  std::vector<std::string> out;
  std::wstring buf(MAX_PATH, L'\0');
  while (buf.size() <= 32768) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) break;
    if (n < buf.size()) {
      buf.resize(n);
      out.push_back(to_utf8(buf));
      break;
    }
    buf.resize(buf.size() * 2);  // truncated: a long path
  }
  if (argv0.find_first_of("/\\") != std::string_view::npos) out.emplace_back(argv0);
  return out;
}

std::expected<void, std::string> start_detached(const std::string& program,
                                                const std::vector<std::string>& argv,
                                                const std::vector<std::string>& environment) {
  std::wstring env_block;
  for (const std::string& entry : environment) {
    env_block += to_utf16(entry);
    env_block.push_back(L'\0');
  }
  if (environment.empty()) env_block.push_back(L'\0');
  env_block.push_back(L'\0');

  // The one handle the child inherits, for all three of its standard streams.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return last_error("cannot open NUL");
  AttributeList attributes(1);
  HANDLE inherited = nul.get();
  // Only this handle, not every inheritable handle of the process: a pipe end
  // that leaked into the child would keep the host waiting for its end.
  if (!attributes.ok() ||
      !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   &inherited, sizeof inherited, nullptr, nullptr)) {
    return last_error("cannot prepare the child's handles");
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited;
  startup.StartupInfo.hStdOutput = inherited;
  startup.StartupInfo.hStdError = inherited;
  startup.lpAttributeList = attributes.get();

  const std::wstring application = to_utf16(program);
  std::wstring command_line = to_utf16(windows_command_line(argv));
  // No console, and a process group of its own so that the console events
  // that end the hook do not reach it; out of the hook's job where the job
  // allows it, so that the job's end does not take the child along.
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                EXTENDED_STARTUPINFO_PRESENT | CREATE_BREAKAWAY_FROM_JOB;
  PROCESS_INFORMATION process{};
  BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  flags, env_block.data(), nullptr, &startup.StartupInfo, &process);
  if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               flags, env_block.data(), nullptr, &startup.StartupInfo, &process);
  }
  if (!started) return last_error("cannot start " + program);
  // Not waited for.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

}  // namespace vesk
