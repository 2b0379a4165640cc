// What only Windows has: one command-line string that the child splits
// again, environment names without regard to case, and crashes that end a
// process with an NTSTATUS code instead of a signal.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/win32_text.h"
#include "suite/driver/command_line.h"
#include "suite/driver/subprocess.h"
#include "suite/driver/tool_command.h"
#include "tests/suite/child_test.h"

namespace {

using harness::win32::narrow_lossy;
using harness::win32::widen;
using suite_tests::test_child;

std::vector<std::string> split_again(const std::string& line) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(widen(line).c_str(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(narrow_lossy(words[i]));
  ::LocalFree(words);
  return out;
}

TEST(WindowsCommandLine, CommandLineToArgvWSplitsItBackIntoTheSameWords) {
  const auto& arguments = suite_tests::awkward_arguments();
  for (const std::string program : {R"(C:\Program Files\vesk\vesk.exe)", R"(C:\bin\vesk.exe)"}) {
    const auto line = suite::windows_command_line(program, arguments);
    ASSERT_TRUE(line.has_value()) << line.error();
    std::vector<std::string> expected{program};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(split_again(*line), expected) << *line;
  }
}

TEST(WindowsEnvironment, NamesMatchWithoutRegardToCase) {
  EXPECT_TRUE(suite::same_variable_name("Path", "PATH"));
  EXPECT_FALSE(suite::same_variable_name("PATH", "PATHS"));

  // A later entry of the same name, in another case, replaces the earlier one.
  auto request = test_child({"env=SUITE_TEST_NAME"});
  request.environment = {"suite_test_name=lower", "SUITE_TEST_NAME=upper"};
  auto result = suite::run_process(request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->output, "upper|");

  // The command's changes match the inherited names the same way.
  suite::ToolCommand command(suite_tests::test_child_path());
  command.arg("env=PATH")
      .arg("env=SUITE_TEST_SET")
      .env_remove("path")
      .env("suite_test_set", std::string("set"));
  const auto output = command.run();
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->stdout, "unset|set|");
}

// Whatever else in the process is inheritable, a child gets only its own
// three handles: another run's pipe end that leaked into it would keep that
// run waiting for the end of its output for as long as this child lives.
TEST(WindowsHandles, ChildInheritsOnlyItsOwnPipeEnds) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, &inheritable, 0));
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(write));
  const auto result = suite::run_process(test_child({"handle=" + value}));
  ::CloseHandle(read);
  ::CloseHandle(write);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->output, "closed");
}

TEST(WindowsExitStatus, CrashIsAnNtstatusCodeNotASignal) {
  const auto result = suite::run_process(test_child({"crash"}));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->status.success());
  EXPECT_EQ(result->status.signal(), std::nullopt);
  EXPECT_EQ(result->status.code(), static_cast<int>(0xC0000005));
  EXPECT_EQ(result->status.describe(), "exit status: 0xC0000005 (STATUS_ACCESS_VIOLATION)");
}

TEST(WindowsExitStatus, OrdinaryCodesAreDecimal) {
  EXPECT_EQ(suite::ExitStatus::from_exit_code(3).describe(), "exit status: 3");
  EXPECT_EQ(suite::ExitStatus::from_exit_code(0xFFFFFFFF).describe(), "exit status: -1");
  EXPECT_EQ(suite::ExitStatus::from_exit_code(0xC0000409).describe(),
            "exit status: 0xC0000409 (STATUS_STACK_BUFFER_OVERRUN)");
  EXPECT_EQ(suite::ExitStatus::from_exit_code(0xC0001234).describe(), "exit status: 0xC0001234");
}

}  // namespace
