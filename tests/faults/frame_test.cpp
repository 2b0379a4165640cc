// The frame of the suite around its cases: the listing, selection by exact
// name, and the same outcomes on one thread and on many.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/faults/suite_run.h"
#include "tests/suite/guarded_fifo.h"

namespace faults {
namespace {

// Outcome and message of every case: what must not depend on how cases run.
std::map<std::string, std::string> outcomes(const SuiteRun& run) {
  std::map<std::string, std::string> result;
  for (const auto& [name, verdict] : run.results)
    result[name] = verdict == "FAILED"
                       ? "FAILED: " + failure_message(run.outcome.output, name).value_or("?")
                       : verdict;
  return result;
}

// A fault that fails seven cases with messages free of run-specific paths.
constexpr std::string_view kMixedFault = "exit_on_emission";

TEST(SuiteFrame, ListShowsTheSixteenNamesInTableOrder) {
  auto row = RowDir::create("none");
  ASSERT_TRUE(row) << row.error();
  auto run = row->run({"--list"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->outcome.status.describe(), "exit status: 0");
  std::vector<std::string> listed;
  const std::string& text = run->outcome.output;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.ends_with(": test")) listed.push_back(line.substr(0, line.size() - 6));
  }
  EXPECT_EQ(listed, std::vector<std::string>(kCaseNames.begin(), kCaseNames.end())) << text;
  EXPECT_TRUE(run->runs.empty()) << "listing ran vesk";
}

TEST(SuiteFrame, ManyThreadsGiveTheOutcomesOfOne) {
  for (std::string_view fault : {std::string_view("none"), kMixedFault}) {
    auto row = RowDir::create(fault);
    ASSERT_TRUE(row) << row.error();
    auto serial = row->run({"--test-threads=1"});
    ASSERT_TRUE(serial) << serial.error();
    auto parallel = row->run({});
    ASSERT_TRUE(parallel) << parallel.error();
    EXPECT_EQ(parallel->outcome.status.describe(), serial->outcome.status.describe()) << fault;
    EXPECT_EQ(outcomes(*parallel), outcomes(*serial)) << fault << "\none thread:\n"
                                                      << serial->outcome.output << "\nmany:\n"
                                                      << parallel->outcome.output;
    EXPECT_EQ(parallel->runs.size(), serial->runs.size()) << fault;
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(row->tmpdir(), ec)) << fault;
  }
}

TEST(SuiteFrame, ExactNameRunsThatCaseAloneWithItsFullRunOutcome) {
  auto row = RowDir::create(kMixedFault);
  ASSERT_TRUE(row) << row.error();
  auto full = row->run({"--test-threads=1"});
  ASSERT_TRUE(full) << full.error();
  const auto whole = outcomes(*full);
  ASSERT_EQ(whole.size(), kCaseNames.size()) << full->outcome.output;
  for (std::string_view name : kCaseNames) {
    auto alone = row->run({"--exact", std::string(name)});
    ASSERT_TRUE(alone) << alone.error();
    const auto single = outcomes(*alone);
    ASSERT_EQ(single.size(), 1u) << name << "\n" << alone->outcome.output;
    EXPECT_EQ(single.begin()->first, name);
    EXPECT_EQ(single.begin()->second, whole.at(std::string(name))) << alone->outcome.output;
    const int want = single.begin()->second == "ok" ? 0 : 101;
    EXPECT_EQ(alone->outcome.status.describe(), fmt::format("exit status: {}", want));
    // The malformed case runs vesk twice; every other case once.
    const std::size_t runs = name == "malformed_sentinel_treated_as_first_install" ? 2 : 1;
    EXPECT_EQ(alone->runs.size(), runs) << name;
  }
}

// Without a vesk beside it the suite checks the one the build made, and
// every case says which.
TEST(SuiteFrame, ALoneCopyOfTheSuiteNamesTheBuildsVesk) {
  auto row = RowDir::create("none");
  ASSERT_TRUE(row) << row.error();
  std::filesystem::remove(row->path() / "vesk");
  auto run = row->run({"--show-output", "--test-threads=1"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->outcome.status.describe(), "exit status: 0") << run->outcome.output;
  const std::string line = std::string("vesk under check: ") + FAULTS_REAL_VESK + "\n";
  for (std::string_view name : kCaseNames) {
    const std::string header = fmt::format("---- {} stdout ----\n", name);
    const std::size_t block = run->outcome.output.find(header);
    ASSERT_NE(block, std::string::npos) << name << "\n" << run->outcome.output;
    EXPECT_EQ(run->outcome.output.compare(block + header.size(), line.size(), line), 0)
        << name << "\n"
        << run->outcome.output;
  }
  EXPECT_TRUE(run->runs.empty()) << "the stand-in ran";
}

// Uncaptured, the line is informational and keeps out of the report on
// standard output: once per run on standard error.
TEST(SuiteFrame, UncapturedToolLineGoesToStandardError) {
  auto row = RowDir::create("none");
  ASSERT_TRUE(row) << row.error();
  std::filesystem::remove(row->path() / "vesk");
  auto run = row->run({"--nocapture", "--test-threads=1", "sentinel_equal_no_emit"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->outcome.status.describe(), "exit status: 0") << run->outcome.output;
  EXPECT_EQ(run->outcome.output.find("vesk under check"), std::string::npos) << run->outcome.output;
  const std::string line = std::string("vesk under check: ") + FAULTS_REAL_VESK + "\n";
  EXPECT_NE(run->outcome.error_output.find(line), std::string::npos) << run->outcome.error_output;
}

// A vesk that cannot be started fails every case with its run's message.
TEST(SuiteFrame, UnrunnableToolFailsEveryCaseWithItsRunMessage) {
  auto row = RowDir::create("none");
  ASSERT_TRUE(row) << row.error();
  // A copy without execute permission (the placed file may be a hard link
  // to the stand-in that other rows use).
  const auto tool = row->path() / "vesk";
  std::filesystem::remove(tool);
  std::filesystem::copy_file(FAULTS_STANDIN, tool);
  std::filesystem::permissions(
      tool, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto run = row->run({"--test-threads=1"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->outcome.status.describe(), "exit status: 101");
  for (std::string_view name : kCaseNames) {
    const std::string prefix = std::string_view(name).starts_with("version_remind")
                                   ? "vesk version-remind subprocess: "
                                   : "vesk hook-idle subprocess: ";
    EXPECT_EQ(run->results[std::string(name)], "FAILED") << name;
    const auto message = failure_message(run->outcome.output, name);
    ASSERT_TRUE(message) << name << "\n" << run->outcome.output;
    EXPECT_TRUE(message->starts_with(prefix)) << *message;
    EXPECT_NE(message->find(tool.string()), std::string::npos) << *message;
  }
  EXPECT_TRUE(run->runs.empty());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(row->tmpdir(), ec));
}

// The reference file is read relative to the working directory. A FIFO in
// its place is a missing reference, not a hang: the case passes with the
// "missing" note and leaves no sandbox behind.
TEST(SuiteFrame, ReferenceThatIsNoRegularFileEarnsTheMissingNote) {
  auto row = RowDir::create("none");
  ASSERT_TRUE(row) << row.error();
  const std::filesystem::path cwd = row->path() / "cwd";
  std::filesystem::create_directories(cwd / "tests" / "fixtures");
  const suite_test::GuardedFifo fifo(
      cwd / "tests" / "fixtures" / "version_changelog_block_reference.txt",
      std::chrono::seconds(30));
  constexpr std::string_view kCase = "block_reason_matches_reference_invariants";
  auto run = row->run({"--exact", std::string(kCase), "--show-output"}, cwd);
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(fifo.freed_a_reader()) << "the suite waited on the FIFO";
  EXPECT_EQ(run->outcome.status.describe(), "exit status: 0") << run->outcome.output;
  EXPECT_EQ(run->results[std::string(kCase)], "ok");
  EXPECT_NE(run->outcome.output.find(
                "NOTE: reference file at tests/fixtures/version_changelog_block_reference.txt "
                "missing. Regenerate via `"),
            std::string::npos)
      << run->outcome.output;
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(row->tmpdir(), ec));
}

}  // namespace
}  // namespace faults
