// Child runs as every platform has them, driven through the test child.
// POSIX-only shapes (signals, wait statuses, /dev/null) are in
// subprocess_posix_test.cpp, Windows-only ones in subprocess_win32_test.cpp.
#include "suite/driver/subprocess.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "suite/driver/text.h"
#include "suite/fixtures/sandbox.h"
#include "tests/suite/child_test.h"

namespace fs = std::filesystem;

namespace {

using suite_tests::test_child;

suite::ProcessResult run(const suite::ProcessRequest& request) {
  auto result = suite::run_process(request);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.has_value() ? std::move(*result)
                            : suite::ProcessResult{suite::ExitStatus::exited(-1), {}, {}};
}

TEST(RunProcess, ArgumentsComeBackByteForByte) {
  const auto& arguments = suite_tests::awkward_arguments();
  std::vector<std::string> steps{"args"};
  std::string expected;
  for (const auto& argument : arguments) {
    steps.push_back(argument);
    expected += "<" + argument + ">";
  }
  const auto result = run(test_child(steps));
  EXPECT_TRUE(result.status.success()) << result.status.describe() << ": " << result.error_output;
  EXPECT_EQ(result.output, expected);
}

TEST(RunProcess, ChildRunsInTheWorkingDirectoryAndTheCallerStaysPut) {
  auto sandbox = suite::SandboxHome::create().value();
  const auto directory = sandbox.path() / "work dir";
  fs::create_directory(directory);
  const auto caller_directory = fs::current_path();

  auto request = test_child({"cwd"});
  request.working_directory = directory;
  const auto result = run(request);

  EXPECT_TRUE(result.status.success()) << result.status.describe() << ": " << result.error_output;
  EXPECT_EQ(fs::canonical(result.output), fs::canonical(directory));
  EXPECT_EQ(fs::current_path(), caller_directory);
}

TEST(RunProcess, MissingWorkingDirectoryIsAnErrorNamingTheProgram) {
  auto sandbox = suite::SandboxHome::create().value();
  auto request = test_child({});
  request.working_directory = sandbox.path() / "missing";

  const auto result = suite::run_process(request);
  ASSERT_FALSE(result.has_value()) << "ran with " << result->status.describe();
  EXPECT_NE(result.error().find(suite::path_text(request.program)), std::string::npos)
      << result.error();
}

TEST(RunProcess, Argv0IsWhatTheChildSeesAsItsName) {
  auto request = test_child({"argv0"});
  EXPECT_EQ(run(request).output, suite::path_text(request.program));
  request.argv0 = "vesk renamed";
  EXPECT_EQ(run(request).output, "vesk renamed");
}

TEST(RunProcess, ResultCarriesTheChildsProcessId) {
  const auto result = run(test_child({"pid"}));
  ASSERT_GT(result.pid, 0);
  EXPECT_EQ(result.output, std::to_string(result.pid));
}

TEST(RunProcess, EnvironmentIsTheBlockGivenAndNothingElse) {
  auto request = test_child({"env=SUITE_TEST_GIVEN", "env=SUITE_TEST_EMPTY", "env=PATH"});
  request.environment = {"SUITE_TEST_GIVEN=caf\xC3\xA9", "SUITE_TEST_EMPTY="};
  EXPECT_EQ(run(request).output, "caf\xC3\xA9||unset|");
}

// Children started from several threads at once: each run ends when its own
// child does, so no child holds another run's pipe ends (a leaked write end
// would keep that run waiting for the end of its output).
TEST(RunProcess, ConcurrentRunsDoNotHoldEachOthersPipes) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        // Short runs beside long ones: a short run that inherited a long
        // one's pipe would leave it waiting.
        const bool long_run = (t + i) % 2 == 0;
        auto request =
            test_child({"cat", long_run ? "sleep=300" : "sleep=0", "out=" + std::to_string(t)});
        request.input = std::string(100000, 'x');
        auto result = suite::run_process(request);
        if (result && result->status.success() &&
            result->output == std::string(100000, 'x') + std::to_string(t)) {
          ++good;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * 4);
}

// Helper threads that the system refuses, at each of the three starts: no
// std::terminate (a joinable thread destroyed), the child ended and reaped,
// and an error that says which thread and which program.
struct RefusedStart {
  const char* name;
  int refused;  // 0: the writer, 1: the output reader, 2: the error reader
  const char* task;
};

void PrintTo(const RefusedStart& refused, std::ostream* os) {
  *os << refused.name;
}

class ThreadStartRefused : public testing::TestWithParam<RefusedStart> {};

TEST_P(ThreadStartRefused, EndsTheChildJoinsTheOthersAndSaysWhy) {
  const auto& refused = GetParam();
  // A child that would run for a long time and holds a full input pipe, so
  // that only ending it lets the writer and the readers come back.
  auto request = test_child({"sleep=60000", "cat"});
  request.input = std::string(4 << 20, 'x');
  int starts = 0;
  const suite::ThreadStarter refuse_one = [&](std::function<void()> body) {
    if (starts++ == refused.refused) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };

  const auto result = suite::run_process(request, refuse_one);
  ASSERT_FALSE(result.has_value()) << "ran with " << result->status.describe();
  EXPECT_NE(result.error().find(std::string("cannot start a thread to ") + refused.task),
            std::string::npos)
      << result.error();
  EXPECT_NE(result.error().find(suite::path_text(request.program)), std::string::npos)
      << result.error();
  EXPECT_EQ(starts, refused.refused + 1);
}

INSTANTIATE_TEST_SUITE_P(EachThread, ThreadStartRefused,
                         testing::Values(RefusedStart{"writer", 0, "write the input"},
                                         RefusedStart{"output_reader", 1, "read the output"},
                                         RefusedStart{"error_reader", 2, "read the error output"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
