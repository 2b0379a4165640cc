// Child processes for the suite and for those of our tests that run programs:
// one program, an argv, a whole environment block, optional standard input,
// both outputs captured. The POSIX details (posix_spawn, pipes, signal masks, waitpid) stay
// in subprocess.cpp.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace suite {

// How a child ended, kept as the raw wait status so that an exit code and a
// signal stay different things.
class ExitStatus {
 public:
  static ExitStatus from_wait_status(int wait_status) { return ExitStatus(wait_status); }

  // Exactly when the child exited with code 0.
  bool success() const { return code() == 0; }
  // The exit code; none when the child was ended by a signal.
  std::optional<int> code() const;
  std::optional<int> signal() const;
  // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
  std::string describe() const;

 private:
  explicit ExitStatus(int wait_status) : wait_status_(wait_status) {}
  int wait_status_;
};

struct ProcessRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;         // without argv[0]
  std::vector<std::string> environment;       // "NAME=value" entries, the child's whole block
  std::optional<std::string> input;           // none: standard input is closed at once
  std::filesystem::path working_directory{};  // empty: the caller's; needs glibc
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
// waited for.
std::expected<ProcessResult, std::string> run_process(const ProcessRequest& request);

// Starts the child with standard input on /dev/null and the caller's standard
// output and error, and returns its process id without waiting: reaping it is
// the caller's business (or init's, once the caller has exited). A request
// with input is an error.
std::expected<int, std::string> start_detached(const ProcessRequest& request);

// The process environment as it is now, one "NAME=value" entry per variable.
std::vector<std::string> current_environment();

// The path of the running executable.
std::expected<std::filesystem::path, std::string> current_executable();

// An OS error number as "description (os error N)".
std::string describe_os_error(int error);

}  // namespace suite

template <>
struct fmt::formatter<suite::ExitStatus> : fmt::formatter<std::string_view> {
  auto format(const suite::ExitStatus& status, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(status.describe(), context);
  }
};
