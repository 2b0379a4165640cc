// Child processes for the suite and for those of our tests that run programs:
// one program, an argv, a whole environment block, optional standard input,
// both outputs captured. Callers see only this header; the operating system's
// half lives in subprocess_posix.cpp (posix_spawn, pipes, waitpid) or
// subprocess_win32.cpp (CreateProcessW, anonymous pipes), behind child.h, and
// subprocess.cpp keeps the flow that both share: the threads and the order of
// clean-up.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace suite {

// How a child ended. An exit code and a signal stay different things.
// Windows has no signals: a crash ends the process with an NTSTATUS as its
// exit code (0xC0000005 for an access violation), so there it is a code
// (signed, -1073741819), never a signal, and describe() shows it in hex with
// its name.
class ExitStatus {
 public:
  static ExitStatus exited(int code) { return ExitStatus(Ending::exited, code); }
  // A raw waitpid status (POSIX builds only).
  static ExitStatus from_wait_status(int wait_status);
  // GetExitCodeProcess's 32-bit code (Windows builds only).
  static ExitStatus from_exit_code(std::uint32_t exit_code) {
    return exited(static_cast<std::int32_t>(exit_code));
  }

  // Exactly when the child exited with code 0.
  bool success() const { return code() == 0; }
  // The exit code; none when the child was ended by a signal.
  std::optional<int> code() const {
    return ending_ == Ending::exited ? std::optional<int>(value_) : std::nullopt;
  }
  std::optional<int> signal() const {
    return ending_ == Ending::signaled ? std::optional<int>(value_) : std::nullopt;
  }
  // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)",
  // "exit status: 0xC0000005 (STATUS_ACCESS_VIOLATION)".
  std::string describe() const;

 private:
  enum class Ending { exited, signaled, other };
  ExitStatus(Ending ending, int value, bool core_dumped = false)
      : ending_(ending), value_(value), core_dumped_(core_dumped) {}
  Ending ending_;
  int value_;  // the code, the signal, or for other endings the raw status
  bool core_dumped_;
};

struct ProcessRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;         // without argv[0]
  std::vector<std::string> environment;       // "NAME=value" entries, the child's whole block
  std::optional<std::string> input{};         // none: standard input is closed at once
  std::filesystem::path working_directory{};  // empty: the caller's; needs glibc on POSIX
  std::optional<std::string> argv0{};         // none: the program's path
};

struct ProcessResult {
  ExitStatus status;
  std::string output;
  std::string error_output;
  int pid = 0;  // the child's process id
};

// Starts the child with three pipes, feeds its input on a writer thread (a
// child that never reads it is no error), drains both outputs on reader
// threads and waits for the child without a time limit. Returns only after the
// child has ended and every holder has closed its output pipes. A non-zero
// exit is a result; the error is for a child that could not be started or
// waited for, or a helper thread that could not be started (the child is then
// ended and reaped before the error comes back).
std::expected<ProcessResult, std::string> run_process(const ProcessRequest& request);

// How run_process starts its three helper threads. Tests pass one that throws
// std::system_error, as std::thread does when the system refuses a thread.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
std::expected<ProcessResult, std::string> run_process(const ProcessRequest& request,
                                                      const ThreadStarter& start_thread);

// Starts the child with standard input on the null device and the caller's
// standard output and error, and returns its process id without waiting:
// reaping it is the caller's business on POSIX (or init's, once the caller has
// exited). A request with input is an error.
std::expected<int, std::string> start_detached(const ProcessRequest& request);

// The process environment as it is now, one "NAME=value" entry per variable.
std::vector<std::string> current_environment();

// Whether two environment names are the same variable: byte for byte on
// POSIX, without regard to letter case on Windows.
bool same_variable_name(std::string_view left, std::string_view right);

// The platform's suffix of executable files: "" or ".exe".
extern const std::string_view EXECUTABLE_SUFFIX;

// The path of the running executable.
std::expected<std::filesystem::path, std::string> current_executable();

// An OS error number (errno, or GetLastError() on Windows) as
// "description (os error N)".
std::string describe_os_error(int error);

}  // namespace suite

template <>
struct fmt::formatter<suite::ExitStatus> : fmt::formatter<std::string_view> {
  auto format(const suite::ExitStatus& status, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(status.describe(), context);
  }
};
