#include "suite/driver/tool_command.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "suite/driver/text.h"
#include "suite/fixtures/files.h"
#include "suite/fixtures/sandbox.h"

namespace fs = std::filesystem;

namespace {

suite::ToolCommand shell(std::string script) {
  suite::ToolCommand command("/bin/sh");
  command.arg("-c").arg(std::move(script));
  return command;
}

suite::ToolOutput run(const suite::ToolCommand& command) {
  auto output = command.run();
  EXPECT_TRUE(output.has_value()) << output.error();
  return output.has_value() ? std::move(*output)
                            : suite::ToolOutput{suite::ExitStatus::from_wait_status(-1), {}, {}};
}

TEST(ToolCommand, CapturesBothStreamsAndTheExitCode) {
  const auto output = run(shell("printf out; printf err >&2; exit 3"));
  EXPECT_EQ(output.stdout, "out");
  EXPECT_EQ(output.stderr, "err");
  EXPECT_FALSE(output.status.success());
  EXPECT_EQ(output.status.code(), 3);
  EXPECT_EQ(fmt::format("{}", output.status), "exit status: 3");
}

TEST(ToolCommand, SignalHasNoCodeAndSaysWhichSignal) {
  const auto output = run(shell("kill -9 $$"));
  EXPECT_FALSE(output.status.success());
  EXPECT_EQ(output.status.code(), std::nullopt);
  EXPECT_EQ(output.status.code().value_or(-1), -1);
  EXPECT_EQ(output.status.describe(), "signal: 9 (SIGKILL)");
}

TEST(ToolCommand, NonUtf8OutputDecodesWithReplacement) {
  const auto output = run(shell(R"(printf 'a\377b\342\200')"));
  EXPECT_EQ(output.stdout,
            "a\xFF"
            "b\xE2\x80");
  EXPECT_EQ(suite::decode_lossy(output.stdout),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_FALSE(suite::trim_white_space(suite::decode_lossy(output.stdout)).empty());
}

TEST(ToolCommand, WhiteSpaceOnlyOutputCountsAsEmpty) {
  const auto output = run(shell(R"(printf ' \n\t\r\n  ')"));
  EXPECT_EQ(output.stdout, " \n\t\r\n  ");
  EXPECT_TRUE(suite::trim_white_space(suite::decode_lossy(output.stdout)).empty());
}

TEST(ToolCommand, ChildThatNeverReadsItsInputIsNoError) {
  // Far more than a pipe holds: the writer meets a closed pipe, which must
  // neither kill the suite with SIGPIPE nor fail the run.
  auto command = shell("exec 0<&-; printf done; exit 0");
  command.stdin_bytes(std::string(8 << 20, 'x'));
  const auto output = run(command);
  EXPECT_TRUE(output.status.success());
  EXPECT_EQ(output.stdout, "done");
}

TEST(ToolCommand, WithoutInputTheChildReadsEndOfInputAtOnce) {
  const auto output = run(shell("cat; printf eof"));
  EXPECT_EQ(output.stdout, "eof");
}

TEST(ToolCommand, SeveralMebibytesEachWayDoNotDeadlock) {
  std::string input;
  for (int i = 0; input.size() < (6u << 20); ++i) input += fmt::format("{}\n", i);
  auto command = shell("cat; head -c 7340032 /dev/zero >&2");
  command.stdin_bytes(input);
  const auto output = run(command);
  EXPECT_TRUE(output.status.success());
  EXPECT_TRUE(output.stdout == input) << "stdout differs, " << output.stdout.size() << " bytes";
  EXPECT_EQ(output.stderr.size(), 7340032u);
}

TEST(ToolCommand, WaitsForEveryHolderOfTheOutputPipes) {
  const auto output = run(shell("(sleep 1; printf late) & printf early"));
  EXPECT_EQ(output.stdout, "earlylate");
}

TEST(ToolCommand, LaterChangeOfTheSameNameWins) {
  ::setenv("SUITE_TEST_INHERITED", "kept", 1);
  ::setenv("SUITE_TEST_REMOVED", "present", 1);
  auto command =
      shell(R"(printf '%s|%s|%s|%s' "$SUITE_TEST_INHERITED" "${SUITE_TEST_REMOVED-unset}" )"
            R"("${SUITE_TEST_RESET-unset}" "${SUITE_TEST_SET-unset}")");
  command.env_remove("SUITE_TEST_REMOVED")
      .env_remove("SUITE_TEST_RESET")
      .env("SUITE_TEST_RESET", std::string("later"))
      .env("SUITE_TEST_SET", std::string("first"))
      .env("SUITE_TEST_SET", std::string("second"));
  const auto output = run(command);
  ::unsetenv("SUITE_TEST_INHERITED");
  ::unsetenv("SUITE_TEST_REMOVED");
  EXPECT_EQ(output.stdout, "kept|unset|later|second");
}

TEST(ToolCommand, EnvironmentIsTakenWhenTheRunStarts) {
  auto command = shell(R"(printf '%s' "${SUITE_TEST_LATE-unset}")");
  ::setenv("SUITE_TEST_LATE", "seen", 1);
  const auto output = run(command);
  ::unsetenv("SUITE_TEST_LATE");
  EXPECT_EQ(output.stdout, "seen");
}

TEST(ToolCommand, ProgramThatCannotStartIsAnErrorNamingIt) {
  const auto output = suite::ToolCommand("/nonexistent/vesk").run();
  ASSERT_FALSE(output.has_value());
  EXPECT_NE(output.error().find("/nonexistent/vesk"), std::string::npos) << output.error();
}

TEST(HookIdleCommand, PointsEveryHomeAtTheSandboxAndDropsSessionVariables) {
  ::setenv("VESK_SESSION_ID", "outer-session", 1);
  ::setenv("VESK_ECHO_COMMUNE", "1", 1);
  ::setenv("VESK_HANDOFF_CHILD", "1", 1);
  ::setenv("VESK_SKIP_RESUME", "1", 1);
  ::setenv("SUITE_TEST_INHERITED", "kept", 1);
  // The hook command adds "hook-idle" after the script, so the shell sees it as $0.
  auto command = suite::hook_idle_command(
      shell(R"(printf '%s|' "$0" "$KVR_HOME" "$CLAUDE_PLUGIN_ROOT" "$HOME" "$USERPROFILE" )"
            R"("$KVR_OVERRIDE_PKG_VERSION" "$KVR_TRAMPOLINE_GUARD" "${VESK_ECHO_COMMUNE-unset}" )"
            R"("${VESK_SESSION_ID-unset}" "${VESK_HANDOFF_CHILD-unset}" )"
            R"("${VESK_SKIP_RESUME-unset}" "$SUITE_TEST_INHERITED")"),
      "/sandbox", "1.10.10");
  const auto plain = run(command);
  command.env("VESK_ECHO_COMMUNE", std::string("1"));
  const auto guarded = run(command);
  for (const char* name : {"VESK_SESSION_ID", "VESK_ECHO_COMMUNE", "VESK_HANDOFF_CHILD",
                           "VESK_SKIP_RESUME", "SUITE_TEST_INHERITED"}) {
    ::unsetenv(name);
  }
  EXPECT_EQ(
      plain.stdout,
      "hook-idle|/sandbox|/sandbox|/sandbox|/sandbox|1.10.10|1|unset|unset|unset|unset|kept|");
  EXPECT_EQ(guarded.stdout,
            "hook-idle|/sandbox|/sandbox|/sandbox|/sandbox|1.10.10|1|1|unset|unset|unset|kept|");
}

TEST(LocateTool, TakesTheFirstRegularFile) {
  auto sandbox = suite::SandboxHome::create().value();
  const auto directory = sandbox.path() / "vesk-dir";
  fs::create_directory(directory);
  const auto file = sandbox.path() / "vesk";
  ASSERT_TRUE(suite::write_file(file, "").has_value());
  const std::vector<fs::path> candidates{sandbox.path() / "missing", directory, file};
  EXPECT_EQ(suite::locate_tool(candidates), file);
}

TEST(LocateTool, MissingAndNonRegularPathsAreNamedInTheReason) {
  auto sandbox = suite::SandboxHome::create().value();
  const auto missing = sandbox.path() / "bin" / "vesk";
  const auto directory = sandbox.path() / "vesk";
  fs::create_directory(directory);
  const std::vector<fs::path> candidates{missing, directory};
  const auto located = suite::locate_tool(candidates);
  ASSERT_FALSE(located.has_value());
  EXPECT_EQ(located.error(), fmt::format("no file at {}; {} is not a regular file",
                                         missing.string(), directory.string()));
}

TEST(LocateTool, LooksBesideTheRunningExecutableFirst) {
  const auto candidates = suite::tool_candidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front().filename(), "vesk");
  EXPECT_EQ(candidates.front().parent_path(), suite::current_executable().value().parent_path());
}

}  // namespace
