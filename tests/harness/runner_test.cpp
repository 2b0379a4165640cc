// Whole runs of the sample table in process: selection, exit status,
// capture, the failure report, unwinding, threads, --fail-fast and the
// slow-case line.
#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "tests/harness/sample_cases.h"
#include "tests/harness/watched_buffer.h"

namespace {

using harness_test::count_of;
using harness_test::events;
using harness_test::mask_time;
using harness_test::result_lines;
using harness_test::run_harness;
using harness_test::sample_case;
using harness_test::sample_cases;
using harness_test::WatchedBuffer;

// Sample cases write to an event log that outlives a single test. It is emptied first, because
// several tests conclude from an empty log that a case did not run, and events left by an earlier
// test would break them.
class Runner : public testing::Test {
 protected:
  void SetUp() override { harness_test::clear_events(); }
};

// ---- exit status ----

void named_x() {}
// The two cases named x stand apart with y between them, so comparing neighbours would not find
// the duplicate. The shared function does not matter: the error is about names.
const harness::Case kDuplicateNames[] = {
    {"x", false, harness::CaseKind::unit, {__FILE__, 1, 1, 1, 1}, named_x},
    {"y", false, harness::CaseKind::unit, {__FILE__, 2, 1, 2, 1}, named_x},
    {"x", false, harness::CaseKind::unit, {__FILE__, 3, 1, 3, 1}, named_x},
};
// Used with --list, which shows that the table is checked even when no case would run. The message
// counts cases from one, so this first entry is "case #1".
const harness::Case kEmptyName[] = {
    {"", false, harness::CaseKind::unit, {__FILE__, 1, 1, 1, 1}, named_x},
};

struct StatusCase {
  const char* label;
  std::vector<std::string> args;
  // A span owns nothing, so the table behind it must live until the parameterised tests have run.
  std::span<const harness::Case> cases;
  int status;
  std::string err;  // the start of stderr; empty: stderr stays empty
};
void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.label;
}

class ExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, IsZeroOnlyWhenEverySelectedCasePassed) {
  const auto result = run_harness(GetParam().args, GetParam().cases);
  EXPECT_EQ(result.status, GetParam().status) << result.out << result.err;
  // The expected text also selects the kind of run. Empty means the run got going, and even a
  // failing one leaves stderr clean. Otherwise the run was refused at start-up, and stdout must be
  // empty too.
  if (GetParam().err.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_TRUE(result.err.starts_with(GetParam().err)) << result.err;
    EXPECT_EQ(result.out, "") << "nothing runs after a start-up error";
  }
}

// A selection that is empty or holds just an ignored case exits with 0. Failed cases and start-up
// errors share status 101, so stderr is what tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Runs, ExitStatus,
    testing::Values(
        StatusCase{"passing_selection", {"passes", "writes_both"}, sample_cases(), 0, ""},
        StatusCase{"nothing_selected", {"no_such_case"}, sample_cases(), 0, ""},
        StatusCase{"only_ignored_selected", {"ignored"}, sample_cases(), 0, ""},
        StatusCase{"one_failure", {"passes", "fails_eq"}, sample_cases(), 101, ""},
        StatusCase{"whole_table", {}, sample_cases(), 101, ""},
        StatusCase{"unknown_option", {"--frobnicate"}, sample_cases(), 101, "error: "},
        StatusCase{"bad_value", {"--test-threads=0"}, sample_cases(), 101, "error: "},
        StatusCase{"duplicate_names", {}, kDuplicateNames, 101, "error: duplicate case name: x\n"},
        StatusCase{
            "empty_name", {"--list"}, kEmptyName, 101, "error: case #1 has an empty name\n"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// ---- listing and selection ----

struct ListCase {
  const char* label;
  std::vector<std::string> args;
  // Given in table order, not in the order of the filters: {"unwinds", "passes"} lists passes
  // first.
  std::vector<std::string> names;
};
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.label;
}

class Listing : public testing::TestWithParam<ListCase> {
 protected:
  // This fixture does not derive from Runner, so it empties the log itself. The test relies on an
  // empty log to show that listing ran no case.
  void SetUp() override { harness_test::clear_events(); }
};

TEST_P(Listing, ShowsTheSelectedCasesInTableOrder) {
  std::vector<std::string> args{"--list"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const auto result = run_harness(args, sample_cases());
  // Builds the listing from the names. One name gives "throws_runtime_error: test", a blank line
  // and "1 test, 0 benchmarks". With no names the blank line goes too, and just "0 tests, 0
  // benchmarks" is left.
  std::string expected;
  for (const std::string& name : GetParam().names) expected += name + ": test\n";
  const std::size_t n = GetParam().names.size();
  if (n != 0) expected += "\n";
  expected += fmt::format("{} {}, 0 benchmarks\n", n, n == 1 ? "test" : "tests");
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(events().empty()) << "listing runs nothing";
}

// Skips remove a case if one of them matches: "fails" drops two cases and "in" drops
// unwinds_in_reverse, so 4 of 7 stay. --exact applies to skips as well: there "fails" equals no
// whole name, and just passes is dropped. --ignored and a filter must both match, which leaves
// nothing for "passes".
INSTANTIATE_TEST_SUITE_P(
    Selection, Listing,
    testing::Values(
        ListCase{"all_including_ignored",
                 {},
                 {"passes", "fails_check", "fails_eq", "throws_runtime_error", "ignored_case",
                  "writes_both_streams", "unwinds_in_reverse"}},
        ListCase{"substring", {"fails"}, {"fails_check", "fails_eq"}},
        ListCase{"filters_or", {"unwinds", "passes"}, {"passes", "unwinds_in_reverse"}},
        ListCase{"exact_needs_whole_name", {"--exact", "fails"}, {}},
        ListCase{"exact_whole_name", {"--exact", "fails_eq", "passes"}, {"passes", "fails_eq"}},
        ListCase{"skip",
                 {"--skip", "fails", "--skip", "in"},
                 {"passes", "throws_runtime_error", "ignored_case", "writes_both_streams"}},
        ListCase{"skip_then_filter", {"--skip", "check", "fails"}, {"fails_eq"}},
        ListCase{"exact_skip",
                 {"--exact", "--skip", "fails", "--skip", "passes"},
                 {"fails_check", "fails_eq", "throws_runtime_error", "ignored_case",
                  "writes_both_streams", "unwinds_in_reverse"}},
        ListCase{"ignored_only", {"--ignored"}, {"ignored_case"}},
        ListCase{"ignored_with_filter", {"--ignored", "passes"}, {}},
        ListCase{"single", {"throws"}, {"throws_runtime_error"}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// With -q the blank line and the count line are dropped, so the output is nothing but name lines.
TEST_F(Runner, TerseListingHasNoSummary) {
  EXPECT_EQ(run_harness({"--list", "-q", "fails"}, sample_cases()).out,
            "fails_check: test\nfails_eq: test\n");
}

TEST_F(Runner, IgnoredCaseIsReportedNotRun) {
  // The filter selects the case, so it counts as ignored and not among the 6 filtered out. Its
  // function logs an event when it runs, and the empty log below shows that it was not called.
  const auto result = run_harness({"ignored"}, sample_cases());
  EXPECT_EQ(mask_time(result.out),
            "\nrunning 1 test\ntest ignored_case ... ignored\n\n"
            "test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 6 filtered out; "
            "finished in T.TTs\n\n");
  EXPECT_TRUE(events().empty());
}

TEST_F(Runner, IgnoredAndIncludeIgnoredRunTheIgnoredCase) {
  for (const char* flag : {"--ignored", "--include-ignored"}) {
    // Cleared per flag: without this the second round would find the event of the first one as
    // well, and the comparison with a single event would fail.
    harness_test::clear_events();
    const auto result = run_harness({flag, "ignored_case", "--exact"}, sample_cases());
    EXPECT_EQ(result.status, 0) << flag;
    EXPECT_EQ(result_lines(result.out), std::vector<std::string>{"test ignored_case ... ok"});
    EXPECT_NE(result.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(events(), std::vector<std::string>{"ignored_case ran"});
  }
}

// ---- the failure report ----

std::string panic_location(const harness::Case& c) {
  try {
    c.function();
  } catch (const harness::CheckFailure& failure) {
    return fmt::format("{}:{}:{}", failure.where.file_name(), failure.where.line(),
                       failure.where.column());
  }
  return "(did not fail)";
}

TEST_F(Runner, FailingRunReportsLikeLibtest) {
  // The filters name fails_check first, but the table decides the order, so passes is reported
  // first. One thread makes that order certain and allows the whole report to be compared.
  const auto result = run_harness({"--test-threads=1", "fails_check", "passes"}, sample_cases());
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(mask_time(result.out),
            "\nrunning 2 tests\n"
            "test passes ... ok\n"
            "test fails_check ... FAILED\n"
            "\nfailures:\n\n"
            "---- fails_check stdout ----\n"
            "before the check\n"
            "thread 'fails_check' panicked at " +
                panic_location(sample_case("fails_check")) +
                ":\n"
                "assertion failed: answer == 3\n"
                "\n"
                "\nfailures:\n"
                "    fails_check\n"
                "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 5 filtered out; "
                "finished in T.TTs\n\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(events().empty()) << "the failed check ended its case";
}

TEST_F(Runner, EveryFailureGetsItsBlockAndTheListIsSorted) {
  // The thread count is left at its default, so the blocks may come in different orders. Each
  // block is therefore searched for by itself, and just the sorted closing list is matched as a
  // whole.
  const auto result = run_harness({"throws", "fails_eq", "unwinds"}, sample_cases());
  const harness::Case& thrower = sample_case("throws_runtime_error");
  // A plain exception does not say where it was thrown, so the report falls back on the case's own
  // location from the table.
  EXPECT_NE(result.out.find(fmt::format("---- throws_runtime_error stdout ----\n"
                                        "thread 'throws_runtime_error' panicked at {}:{}:{}:\n"
                                        "disk on fire\n\n",
                                        thrower.location.file, thrower.location.line,
                                        thrower.location.column)),
            std::string::npos)
      << result.out;
  // String values are shown quoted and escaped: a tab appears as \t and an inner quote as \". The
  // custom message follows the first line of the assertion.
  EXPECT_NE(result.out.find("---- fails_eq stdout ----\n"
                            "thread 'fails_eq' panicked at " +
                            panic_location(sample_case("fails_eq")) +
                            ":\n"
                            "assertion `left == right` failed: output of fails_eq\n"
                            "  left: \"tab\\there \\\"quoted\\\"\"\n"
                            " right: \"plain\"\n\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n\nfailures:\n    fails_eq\n    throws_runtime_error\n"
                            "    unwinds_in_reverse\n\ntest result: FAILED. 0 passed; 3 failed;"),
            std::string::npos)
      << result.out;
}

// ---- capture ----

TEST_F(Runner, PassingOutputIsHiddenByDefault) {
  const auto result = run_harness({"passes", "writes_both_streams"}, sample_cases());
  EXPECT_EQ(result.out.find("note from passes"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("to out"), std::string::npos) << result.out;
  // writes_both_streams also writes to stderr, so an empty stderr shows that this stream is
  // captured as well.
  EXPECT_EQ(result.err, "");
}

TEST_F(Runner, ShowOutputListsSuccessesWithBothStreamsInOrder) {
  const auto result =
      run_harness({"--show-output", "--test-threads=1", "passes", "writes_both"}, sample_cases());
  // Both streams go into one block in the order of writing: "to err" stands between the two stdout
  // lines, although the heading says stdout.
  EXPECT_EQ(mask_time(result.out),
            "\nrunning 2 tests\n"
            "test passes ... ok\n"
            "test writes_both_streams ... ok\n"
            "\nsuccesses:\n\n"
            "---- passes stdout ----\nnote from passes\n\n"
            "---- writes_both_streams stdout ----\nto out\nto err\nout again\n\n"
            "\nsuccesses:\n    passes\n    writes_both_streams\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out; "
            "finished in T.TTs\n\n");
}

class NoCapture : public testing::TestWithParam<const char*> {};

TEST_P(NoCapture, PassesOutputStraightThrough) {
  const auto result =
      run_harness({GetParam(), "--test-threads=1", "writes_both", "fails_check"}, sample_cases());
  EXPECT_EQ(result.status, 101);
  // With one thread "test NAME ... " is written before the case starts. The case's own output
  // therefore continues that line, and the outcome lands after it.
  EXPECT_NE(result.out.find("test writes_both_streams ... to out\nout again\nok\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("test fails_check ... before the check\nFAILED\n"), std::string::npos)
      << result.out;
  // fails_check comes earlier in the table than writes_both_streams, so its panic message precedes
  // "to err", although the filters name the cases the other way round.
  EXPECT_EQ(result.err, "thread 'fails_check' panicked at " +
                            panic_location(sample_case("fails_check")) +
                            ":\nassertion failed: answer == 3\nto err\n");
  // Nothing was captured, so the failures section has no stdout block.
  EXPECT_NE(result.out.find("\nfailures:\n\nfailures:\n    fails_check\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("---- "), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Spellings, NoCapture, testing::Values("--nocapture", "--no-capture"));

// ---- unwinding and threads ----

TEST_F(Runner, FailedCaseReleasesItsResourcesInReverseAndTheRunGoesOn) {
  const auto result =
      run_harness({"--test-threads=1", "unwinds_in_reverse", "passes"}, sample_cases());
  // Each resource logs its release. The guard goes first and the lock last, the reverse of taking
  // them, which shows that the failure unwound the case's stack.
  EXPECT_EQ(events(), (std::vector<std::string>{"~guard", "~sandbox", "~lock"}));
  EXPECT_EQ(result_lines(result.out),
            (std::vector<std::string>{"test passes ... ok", "test unwinds_in_reverse ... FAILED"}));
  EXPECT_NE(result.out.find("failed holding 3 resources\n"), std::string::npos) << result.out;
}

// Maps case names to outcomes, so that runs whose cases finish in different orders compare equal.
// Both "test " and " ... " are 5 characters long. In "test passes ... ok" the dots are found at
// 11, so the name is the 6 characters from 5 and the outcome starts at 16. Lines must contain the
// separator.
std::map<std::string, std::string> outcomes(const std::string& report) {
  std::map<std::string, std::string> by_name;
  for (const std::string& line : result_lines(report)) {
    const auto dots = line.find(" ... ");
    by_name[line.substr(5, dots - 5)] = line.substr(dots + 5);
  }
  return by_name;
}

TEST_F(Runner, OneThreadAndManyGiveTheSameOutcomes) {
  const auto one = run_harness({"--test-threads=1"}, sample_cases());
  const std::map<std::string, std::string> expected{{"passes", "ok"},
                                                    {"fails_check", "FAILED"},
                                                    {"fails_eq", "FAILED"},
                                                    {"ignored_case", "ignored"},
                                                    {"throws_runtime_error", "FAILED"},
                                                    {"writes_both_streams", "ok"},
                                                    {"unwinds_in_reverse", "FAILED"}};
  EXPECT_EQ(outcomes(one.out), expected);
  // One thread runs the table in its order.
  EXPECT_EQ(result_lines(one.out).front(), "test passes ... ok");
  EXPECT_EQ(result_lines(one.out).back(), "test unwinds_in_reverse ... FAILED");
  // Tries fewer threads than cases, exactly as many as the 7 cases, and far more than there is
  // work for.
  for (const char* threads : {"--test-threads=2", "--test-threads=7", "--test-threads=32"}) {
    const auto many = run_harness({threads}, sample_cases());
    EXPECT_EQ(outcomes(many.out), expected) << threads;
    EXPECT_EQ(many.status, one.status);
    // Cuts the report from the closing list of names to its end. The four spaces tell that list
    // from the earlier "failures:" heading, which a blank line follows. The blocks in between are
    // left out because their order may vary. If the list is absent, substr throws and the test
    // fails.
    const auto tail = [](const std::string& report) {
      return mask_time(report.substr(report.find("\nfailures:\n    ")));
    };
    EXPECT_EQ(tail(many.out), tail(one.out)) << threads;
  }
}

TEST_F(Runner, FailFastStartsNothingAfterTheFirstFailure) {
  // One thread is needed for an exact result: with more, other cases could already be running when
  // fails_check fails.
  const auto result = run_harness({"--test-threads=1", "--fail-fast"}, sample_cases());
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result_lines(result.out),
            (std::vector<std::string>{"test passes ... ok", "test fails_check ... FAILED"}));
  // The five cases after the failure appear in no count here: even ignored_case, which follows in
  // the table, leaves "0 ignored".
  EXPECT_NE(result.out.find("test result: FAILED. 1 passed; 1 failed; 0 ignored;"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(events().empty()) << "unwinds_in_reverse must not have started";
}

// ---- the slow-case line ----

WatchedBuffer* watched_report = nullptr;
// The wording stays at 60 seconds whatever threshold is set: the tests below use 1 and 100
// milliseconds and still expect this text.
constexpr const char* kSlowLine = "test slow_case has been running for over 60 seconds\n";

// Waits for the warning about itself, so it cannot pass unless the report receives the line while
// the case is still running. The 60 seconds just bound a broken run.
void slow_case() {
  // The clock restarts as when the suite's lock is taken; the line still comes.
  harness::restart_case_clock();
  CHECK_MSG(watched_report->wait_for(kSlowLine, 1, std::chrono::seconds(60)),
            "the slow-case line never came");
  // Long past the threshold again, and a restarted clock: still no second line.
  harness::restart_case_clock();
  // This wait is meant to time out. 200 ms is far beyond the 1 ms threshold, so a second warning
  // caused by the restarted clock would have time to appear.
  CHECK_MSG(!watched_report->wait_for(kSlowLine, 2, std::chrono::milliseconds(200)),
            "the slow-case line came twice");
}
void quick_case() {}

// With several threads this ends, and the quick cases start and end, while
// slow_case is still running past its threshold: each wakes the watcher.
void nudges_the_watcher() {
  // On one thread slow_case has already finished and its line is there, so this returns at once.
  CHECK(watched_report->wait_for(kSlowLine, 1, std::chrono::seconds(60)));
  // This case may pass the 1 ms threshold itself and get a warning of its own. The test is not
  // disturbed, because it counts the line that names slow_case.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// slow_case stands first, so that with several threads the other cases start and end around it.
// The 8 entries are the "8 passed" that the test looks for.
const harness::Case kSlowTable[] = {
    {"slow_case", false, harness::CaseKind::unit, {__FILE__, 1, 1, 1, 1}, slow_case},
    {"nudges_the_watcher",
     false,
     harness::CaseKind::unit,
     {__FILE__, 1, 1, 1, 1},
     nudges_the_watcher},
    {"quick_1", false, harness::CaseKind::unit, {__FILE__, 2, 1, 2, 1}, quick_case},
    {"quick_2", false, harness::CaseKind::unit, {__FILE__, 3, 1, 3, 1}, quick_case},
    {"quick_3", false, harness::CaseKind::unit, {__FILE__, 4, 1, 4, 1}, quick_case},
    {"quick_4", false, harness::CaseKind::unit, {__FILE__, 5, 1, 5, 1}, quick_case},
    {"quick_5", false, harness::CaseKind::unit, {__FILE__, 6, 1, 6, 1}, quick_case},
    {"quick_6", false, harness::CaseKind::unit, {__FILE__, 7, 1, 7, 1}, quick_case},
};

class SlowCase : public testing::TestWithParam<const char*> {};

TEST_P(SlowCase, GetsOneLineAndIsNotStopped) {
  WatchedBuffer buffer;
  std::ostream out(&buffer);
  std::ostringstream err;
  watched_report = &buffer;
  harness::RunSettings settings;
  settings.out = &out;
  settings.err = &err;
  // A threshold of 1 ms makes the warning due almost at once instead of after a real minute.
  settings.slow_after = std::chrono::milliseconds(1);
  // Ends with a null pointer as main's argv does. The count of 2 passed to run leaves it out.
  const char* argv[] = {"sample", GetParam(), nullptr};
  const int status = harness::run(2, argv, kSlowTable, settings);
  // The buffer is local to this test, so the pointer must not outlive it.
  watched_report = nullptr;

  const std::string report = buffer.text();
  EXPECT_EQ(status, 0) << report;
  // Exactly one line is expected, although the case restarted its clock twice and ran past the
  // threshold again.
  EXPECT_EQ(count_of(report, kSlowLine), 1U) << report;
  EXPECT_NE(report.find("8 passed; 0 failed"), std::string::npos) << report;
  if (std::string(GetParam()) == "--test-threads=1") {
    // The warning breaks the waiting "test NAME ... " line; the result line is written whole.
    EXPECT_NE(
        report.find(std::string("test slow_case ... \n") + kSlowLine + "test slow_case ... ok\n"),
        std::string::npos)
        << report;
  }
}

// Covers one thread, several threads and the terse layout, where the warning must still come as a
// complete line.
INSTANTIATE_TEST_SUITE_P(Threads, SlowCase,
                         testing::Values("--test-threads=1", "--test-threads=4", "-q"));

// A case waiting for a resource that another case holds has not started: its
// clock stands still, while the holder's runs and gets its line.
harness_test::Latch* waiter_stopped = nullptr;
constexpr const char* kHolderLine = "test holder has been running for over 60 seconds\n";

void waiter() {
  // The clock must stop before the latch opens. In the other order the holder could go on while
  // this clock still runs, and the waiter might be warned about first.
  harness::stop_case_clock();
  waiter_stopped->count_down();
  CHECK(watched_report->wait_for(kHolderLine, 1, std::chrono::seconds(60)));
  // Restarted after the holder's line has come, so the time spent waiting does not count towards
  // this case's threshold.
  harness::restart_case_clock();
}
void holder() {
  // Started after the waiter's clock: without the stop, the waiter's line
  // would come first.
  waiter_stopped->wait();
  // Begins a fresh period after the wait, so the holder's warning is due a full threshold from
  // here. The next line keeps the case running until it comes.
  harness::restart_case_clock();
  CHECK(watched_report->wait_for(kHolderLine, 1, std::chrono::seconds(60)));
}

// The two cases depend on each other and must run at the same time. On a single thread the waiter
// would go first and wait in vain for a line that just the holder can cause.
const harness::Case kWaitTable[] = {
    {"waiter", false, harness::CaseKind::unit, {__FILE__, 1, 1, 1, 1}, waiter},
    {"holder", false, harness::CaseKind::unit, {__FILE__, 2, 1, 2, 1}, holder},
};

TEST(SlowCase, StoppedClockGetsNoLine) {
  WatchedBuffer buffer;
  harness_test::Latch stopped(1);
  // Both pointers are set before the run, because the cases use them as soon as they start. They
  // refer to locals and are reset once the run is over.
  watched_report = &buffer;
  waiter_stopped = &stopped;
  const int status =
      harness_test::run_on_two_threads(buffer, kWaitTable, std::chrono::milliseconds(100));
  watched_report = nullptr;
  waiter_stopped = nullptr;

  const std::string report = buffer.text();
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(count_of(report, kHolderLine), 1U) << report;
  // Searches for the start of the line without the duration, so a warning about the waiter fails
  // the test whatever time it states.
  EXPECT_EQ(report.find("test waiter has been running"), std::string::npos) << report;
}

}  // namespace
