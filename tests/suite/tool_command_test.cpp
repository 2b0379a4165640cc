/*
 * Starts a helper child process through suite::ToolCommand and checks what comes back: both output
 * streams, the exit status and the environment the child saw. child() turns step strings into
 * arguments for the test child, and run() executes the command and hands its result to the
 * expectations. Some tests change the environment of the test process itself, which outlives a
 * single test, so they undo each change with drop() once the child has finished. The last tests
 * check how a tool is picked from a list of candidate paths.
 */
#include "suite/driver/tool_command.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "suite/driver/text.h"
#include "suite/environment.h"
#include "suite/fixtures/files.h"
#include "suite/fixtures/sandbox.h"
#include "tests/suite/child_test.h"

namespace fs = std::filesystem;

namespace {

// The test child with these steps.
suite::ToolCommand child(std::initializer_list<std::string> steps) {
  suite::ToolCommand command(suite_tests::test_child_path());
  for (const auto& step : steps) command.arg(step);
  return command;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper. The
// calling test goes on with the variable unset.
void put(const char* name, const char* value) {
  ASSERT_TRUE(suite::set_environment_variable(name, value).has_value()) << name;
}

void drop(const char* name) {
  ASSERT_TRUE(suite::remove_environment_variable(name).has_value()) << name;
}

suite::ToolOutput run(const suite::ToolCommand& command) {
  auto output = command.run();
  // The message is evaluated only when the expectation fails, so error() is not touched on a
  // result that holds a value.
  EXPECT_TRUE(output.has_value()) << output.error();
  // A run that failed to start still yields an output, with exit code -1 and empty streams, so the
  // caller's expectations can go on without reading a missing value.
  return output.has_value() ? std::move(*output)
                            : suite::ToolOutput{suite::ExitStatus::exited(-1), {}, {}};
}

TEST(ToolCommand, CapturesBothStreamsAndTheExitCode) {
  const auto output = run(child({"out=out", "err=err", "exit=3"}));
  EXPECT_EQ(output.stdout, "out");
  EXPECT_EQ(output.stderr, "err");
  EXPECT_FALSE(output.status.success());
  EXPECT_EQ(output.status.code(), 3);
  EXPECT_EQ(fmt::format("{}", output.status), "exit status: 3");
}

TEST(ToolCommand, NonUtf8OutputDecodesWithReplacement) {
  // The bytes are "a", a lone FF that is invalid anywhere in UTF-8, "b", and E2 80, the first two
  // bytes of a three-byte sequence that is cut off. Decoding gives one U+FFFD for FF and a single
  // one for the E2 80 pair. The literals below are split because a hex escape would otherwise
  // swallow the "b" after it.
  const auto output = run(child({"outhex=61FF62E280"}));
  EXPECT_EQ(output.stdout,
            "a\xFF"
            "b\xE2\x80");
  EXPECT_EQ(suite::decode_lossy(output.stdout),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_FALSE(suite::trim_white_space(suite::decode_lossy(output.stdout)).empty());
}

TEST(ToolCommand, WhiteSpaceOnlyOutputCountsAsEmpty) {
  const auto output = run(child({"out= \n\t\r\n  "}));
  EXPECT_EQ(output.stdout, " \n\t\r\n  ");
  // The raw stream keeps its blanks; only the decoded and trimmed text is empty.
  EXPECT_TRUE(suite::trim_white_space(suite::decode_lossy(output.stdout)).empty());
}

TEST(ToolCommand, ChildThatNeverReadsItsInputIsNoError) {
  // Far more than a pipe holds: the writer meets a closed pipe, which must
  // neither kill the suite with SIGPIPE nor fail the run.
  auto command = child({"close-input", "out=done"});
  command.stdin_bytes(std::string(8 << 20, 'x'));
  const auto output = run(command);
  EXPECT_TRUE(output.status.success());
  EXPECT_EQ(output.stdout, "done");
}

TEST(ToolCommand, WithoutInputTheChildReadsEndOfInputAtOnce) {
  // No stdin_bytes() here. If the child's input stayed open and idle, "cat" would wait forever and
  // "out=eof" would not be reached.
  const auto output = run(child({"cat", "out=eof"}));
  EXPECT_EQ(output.stdout, "eof");
}

TEST(ToolCommand, SeveralMebibytesEachWayDoNotDeadlock) {
  std::string input;
  // Numbered lines make each part of the input differ, so a lost, doubled or reordered chunk shows
  // up in the comparison. The loop stops once the text reaches 6 MiB.
  for (int i = 0; input.size() < (6u << 20); ++i) input += fmt::format("{}\n", i);
  // 7340032 is 7 MiB. Writing all the input before reading, or draining one output stream to its
  // end before the other, would leave parent and child each waiting on a full pipe.
  auto command = child({"cat", "zeros-err=7340032"});
  command.stdin_bytes(input);
  const auto output = run(command);
  EXPECT_TRUE(output.status.success());
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing megabytes of text.
  EXPECT_TRUE(output.stdout == input) << "stdout differs, " << output.stdout.size() << " bytes";
  EXPECT_EQ(output.stderr.size(), 7340032u);
}

TEST(ToolCommand, WaitsForEveryHolderOfTheOutputPipes) {
  const auto output = run(child({"holder=1000", "out=early"}));
  // "late" arrives after the child's own "early", so reading has to go on until the pipe reaches
  // end of file, not merely until the child exits.
  EXPECT_EQ(output.stdout, "earlylate");
}

TEST(ToolCommand, LaterChangeOfTheSameNameWins) {
  put("SUITE_TEST_INHERITED", "kept");
  put("SUITE_TEST_REMOVED", "present");
  auto command = child({"env=SUITE_TEST_INHERITED", "env=SUITE_TEST_REMOVED",
                        "env=SUITE_TEST_RESET", "env=SUITE_TEST_SET"});
  // The calls are applied in order for each name: RESET is removed and then set, so it ends as
  // "later", and SET keeps its second value.
  command.env_remove("SUITE_TEST_REMOVED")
      .env_remove("SUITE_TEST_RESET")
      .env("SUITE_TEST_RESET", std::string("later"))
      .env("SUITE_TEST_SET", std::string("first"))
      .env("SUITE_TEST_SET", std::string("second"));
  const auto output = run(command);
  // Dropped before the expectation, so that the variables do not leak into later tests whatever
  // the outcome.
  drop("SUITE_TEST_INHERITED");
  drop("SUITE_TEST_REMOVED");
  EXPECT_EQ(output.stdout, "kept|unset|later|second|");
}

TEST(ToolCommand, EnvironmentIsTakenWhenTheRunStarts) {
  auto command = child({"env=SUITE_TEST_LATE"});
  // Set after the command was built; a copy of the environment made in the constructor would miss
  // it.
  put("SUITE_TEST_LATE", "seen");
  const auto output = run(command);
  drop("SUITE_TEST_LATE");
  EXPECT_EQ(output.stdout, "seen|");
}

TEST(ToolCommand, ProgramThatCannotStartIsAnErrorNamingIt) {
  auto sandbox = suite::SandboxHome::create().value();
  // A freshly made sandbox has no "nonexistent" directory, so the start must fail.
  const auto missing = sandbox.path() / "nonexistent" / "vesk";
  const auto output = suite::ToolCommand(missing).run();
  ASSERT_FALSE(output.has_value());
  EXPECT_NE(output.error().find(suite::path_text(missing)), std::string::npos) << output.error();
}

TEST(HookIdleCommand, PointsEveryHomeAtTheSandboxAndDropsSessionVariables) {
  // These session variables are set in the parent so that "unset" in the output proves they were
  // removed, not merely absent.
  put("VESK_SESSION_ID", "outer-session");
  put("VESK_ECHO_COMMUNE", "1");
  put("VESK_HANDOFF_CHILD", "1");
  put("VESK_SKIP_RESUME", "1");
  put("SUITE_TEST_INHERITED", "kept");
  // The hook command adds "hook-idle" after the steps; "args" shows it.
  auto command = suite::hook_idle_command(
      child({"env=KVR_HOME", "env=CLAUDE_PLUGIN_ROOT", "env=HOME", "env=USERPROFILE",
             "env=KVR_OVERRIDE_PKG_VERSION", "env=KVR_TRAMPOLINE_GUARD", "env=VESK_ECHO_COMMUNE",
             "env=VESK_SESSION_ID", "env=VESK_HANDOFF_CHILD", "env=VESK_SKIP_RESUME",
             "env=SUITE_TEST_INHERITED", "args"}),
      "/sandbox", "1.10.10");
  const auto plain = run(command);
  // A change made after hook_idle_command() beats the removal it recorded, so only this variable
  // differs between the two runs.
  command.env("VESK_ECHO_COMMUNE", std::string("1"));
  const auto guarded = run(command);
  for (const char* name : {"VESK_SESSION_ID", "VESK_ECHO_COMMUNE", "VESK_HANDOFF_CHILD",
                           "VESK_SKIP_RESUME", "SUITE_TEST_INHERITED"}) {
    drop(name);
  }
  // Values follow the order of the "env=" steps: four home variables, the version, the guard, four
  // dropped names, then the inherited one.
  EXPECT_EQ(
      plain.stdout,
      "/sandbox|/sandbox|/sandbox|/sandbox|1.10.10|1|unset|unset|unset|unset|kept|<hook-idle>");
  EXPECT_EQ(guarded.stdout,
            "/sandbox|/sandbox|/sandbox|/sandbox|1.10.10|1|1|unset|unset|unset|kept|<hook-idle>");
}

TEST(LocateTool, TakesTheFirstRegularFile) {
  auto sandbox = suite::SandboxHome::create().value();
  const auto directory = sandbox.path() / "vesk-dir";
  fs::create_directory(directory);
  const auto file = sandbox.path() / "vesk";
  ASSERT_TRUE(suite::write_file(file, "").has_value());
  // The order matters: a missing path and a directory come first and must both be passed over. The
  // file is empty, so its content plays no part.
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
  // The reasons are joined in candidate order, and a path that does not exist is worded
  // differently from one that exists but is a directory.
  EXPECT_EQ(located.error(), fmt::format("no file at {}; {} is not a regular file",
                                         suite::path_text(missing), suite::path_text(directory)));
}

TEST(LocateTool, LooksBesideTheRunningExecutableFirst) {
  const auto candidates = suite::tool_candidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front().filename(), fmt::format("vesk{}", suite::EXECUTABLE_SUFFIX));
  EXPECT_EQ(candidates.front().parent_path(), suite::current_executable().value().parent_path());
}

}  // namespace
