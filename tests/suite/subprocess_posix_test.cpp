// What only POSIX has: wait statuses and signals, /dev/null as the detached
// child's input, reaping with waitpid.
#include "suite/driver/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "suite/fixtures/sandbox.h"
#include "tests/suite/child_test.h"

namespace fs = std::filesystem;

namespace {

// /bin/sh -c SCRIPT with a small environment of its own, nothing inherited.
suite::ProcessRequest shell(std::string script) {
  suite::ProcessRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", std::move(script)};
  request.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  return request;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reaps a detached child, which is the caller's business.
std::optional<suite::ExitStatus> reap(int pid) {
  int status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return std::nullopt;
  return suite::ExitStatus::from_wait_status(status);
}

TEST(RunProcess, SignalHasNoCodeAndSaysWhichSignal) {
  const auto result = suite::run_process(shell("kill -9 $$"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->status.success());
  EXPECT_EQ(result->status.code(), std::nullopt);
  EXPECT_EQ(result->status.signal(), SIGKILL);
  EXPECT_EQ(result->status.describe(), "signal: 9 (SIGKILL)");
}

// Names are matched byte for byte: case makes another variable.
TEST(RunProcess, VariableNamesThatDifferInCaseAreDifferentVariables) {
  auto request = shell(R"(printf '%s|%s' "$suite_test_name" "$SUITE_TEST_NAME")");
  request.environment = {"suite_test_name=lower", "SUITE_TEST_NAME=upper"};
  const auto result = suite::run_process(request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->output, "lower|upper");
  EXPECT_FALSE(suite::same_variable_name("PATH", "Path"));
}

// The child that a refused helper thread leaves behind is reaped, not left
// a zombie.
TEST(RunProcess, RefusedHelperThreadLeavesNoZombie) {
  auto request = shell("exec sleep 60");
  request.input = std::string(1 << 20, 'x');
  const suite::ThreadStarter refuse_readers = [starts = 0](std::function<void()> body) mutable {
    if (starts++ > 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
  const auto result = suite::run_process(request, refuse_readers);
  ASSERT_FALSE(result.has_value());
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetached, ReturnsThePidOfAChildWhoseInputIsDevNull) {
  auto sandbox = suite::SandboxHome::create().value();
  // Relative names land in the working directory; standard output is ours,
  // so the child reports through a file.
  auto request = shell(R"(exec >detached.txt; printf '%s|%s|' $$ "$0"; readlink /proc/$$/fd/0)");
  request.working_directory = sandbox.path();
  request.argv0 = "detached-child";

  const auto pid = suite::start_detached(request);
  ASSERT_TRUE(pid.has_value()) << pid.error();
  ASSERT_GT(*pid, 0);
  const auto status = reap(*pid);
  ASSERT_TRUE(status.has_value()) << "pid " << *pid << " was not our child";
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_EQ(slurp(sandbox.path() / "detached.txt"),
            std::to_string(*pid) + "|detached-child|/dev/null\n");
}

TEST(StartDetached, RequestWithInputIsAnErrorAndStartsNothing) {
  auto request = shell("exit 0");
  request.input = "";  // even empty input is input

  const auto pid = suite::start_detached(request);
  ASSERT_FALSE(pid.has_value()) << "started pid " << *pid;
  EXPECT_NE(pid.error().find("/bin/sh"), std::string::npos) << pid.error();
  // Had it started, it would be a child of ours, running or waiting to be reaped.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetached, MissingWorkingDirectoryIsAnError) {
  auto sandbox = suite::SandboxHome::create().value();
  auto request = shell("exit 0");
  request.working_directory = sandbox.path() / "missing";
  const auto pid = suite::start_detached(request);
  ASSERT_FALSE(pid.has_value()) << "started pid " << *pid;
  EXPECT_NE(pid.error().find(suite::describe_os_error(ENOENT)), std::string::npos) << pid.error();
}

// The shapes real children rarely give a test: a core dump, a signal with no
// name, a stop. Non-zero exit codes and SIGKILL from real children are in
// tool_command_test.cpp.
struct WaitShape {
  const char* name;
  int wait_status;
  std::optional<int> code;
  std::optional<int> signal;
  const char* text;
};

void PrintTo(const WaitShape& shape, std::ostream* os) {
  *os << shape.name;
}

class ExitStatusDescribe : public ::testing::TestWithParam<WaitShape> {};

TEST_P(ExitStatusDescribe, KeepsCodeAndSignalApart) {
  const WaitShape& shape = GetParam();
  const auto status = suite::ExitStatus::from_wait_status(shape.wait_status);
  EXPECT_EQ(status.code(), shape.code);
  EXPECT_EQ(status.signal(), shape.signal);
  EXPECT_EQ(status.success(), shape.code == 0);
  EXPECT_EQ(status.describe(), shape.text);
}

INSTANTIATE_TEST_SUITE_P(
    WaitStatuses, ExitStatusDescribe,
    ::testing::Values(WaitShape{"exit_0", W_EXITCODE(0, 0), 0, std::nullopt, "exit status: 0"},
                      WaitShape{"sigsegv_core", W_EXITCODE(0, SIGSEGV) | WCOREFLAG, std::nullopt,
                                SIGSEGV, "signal: 11 (SIGSEGV) (core dumped)"},
                      WaitShape{"unnamed_signal", W_EXITCODE(0, 40), std::nullopt, 40,
                                "signal: 40"},
                      WaitShape{"stopped", W_STOPCODE(SIGSTOP), std::nullopt, std::nullopt,
                                "unix wait status: 4991"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Pipes of this process that any child inherits on purpose: those it got
// without close-on-exec itself (from make or ctest, say).
std::set<std::string> pipes_every_child_gets() {
  std::set<std::string> inodes;
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
      inodes.insert(std::to_string(st.st_ino));
    }
  }
  return inodes;
}

// Many runs on many threads at once, as the suite runs its cases: each child
// lists the pipes it was born with. One that got another run's pipe end (made
// between that run's pipe() and its close-on-exec flag) would keep that run
// waiting for end-of-file as long as it lives: the hang this guards against.
// Every child here ends at once, so a leak shows in the lists, not as a hang.
TEST(RunProcess, ChildrenOnConcurrentThreadsInheritNoOtherRunsPipe) {
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 40;
  const std::set<std::string> expected = pipes_every_child_gets();
  std::mutex mutex;
  std::vector<std::string> faults;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int run = 0; run < kRunsPerThread; ++run) {
        const auto result = suite::run_process(suite_tests::test_child({"pipes"}));
        const std::lock_guard lock(mutex);
        if (!result || !result->status.success()) {
          faults.push_back(result ? result->status.describe() : result.error());
          continue;
        }
        std::istringstream inodes(result->output);
        for (std::string inode; inodes >> inode;) {
          if (!expected.contains(inode)) faults.push_back("inherited pipe " + inode);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults, std::vector<std::string>{});
}

}  // namespace
