// The machine-read reports and the run's order: JSON events read back with a
// JSON parser, --report-time and --ensure-time, --shuffle's seeds, --repeat,
// --logfile, and the command line's errors.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness/json.h"
#include "harness/shuffle.h"
#include "harness/timing.h"
#include "tests/harness/json_lines.h"
#include "tests/harness/libtest_twins.h"
#include "tests/harness/sample_cases.h"
#include "tests/harness/temp_dir.h"

namespace {

using harness_test::events;
using harness_test::libtest_twins;
using harness_test::result_lines;
using harness_test::run_harness;
using harness_test::sample_cases;
using Json = nlohmann::ordered_json;

// Every line of stdout must be one JSON object: a stray line fails the parse.
std::vector<Json> json_events(const std::string& out) {
  std::vector<Json> parsed = harness_test::json_lines(out);
  // A bare number or string is valid JSON too, so the type is checked after the parse. This is an
  // EXPECT because the ASSERT macros return without a value and so cannot stand in a function that
  // returns one.
  for (const Json& event : parsed) EXPECT_TRUE(event.is_object()) << event.dump();
  return parsed;
}

// Gives the first event of that name that is not "started"; under --repeat that is the first run
// to have reported. The reference points into `all`, so the caller must keep the vector alive and
// unchanged while using it.
const Json& result_of(const std::vector<Json>& all, const std::string& name) {
  for (const Json& e : all) {
    // The suite's own events carry no name, so value() yields "" for them and the comparison ends
    // there; at("event") is reached for the named case alone.
    if (e.value("name", "") == name && e.at("event") != "started") return e;
  }
  // There is no event to refer to here. GoogleTest turns the exception into a failure of the
  // calling test, with the name in its message.
  throw std::runtime_error("no result event for " + name);
}

class Formats : public testing::Test {
 protected:
  // The event log is shared by the whole program. Without this, a test that expects events() to be
  // empty would see what the sample cases of an earlier test recorded.
  void SetUp() override { harness_test::clear_events(); }
};

// ---- JSON ----

TEST_F(Formats, JsonOfAPassingRun) {
  // Filters match parts of names, so "writes_both" selects writes_both_streams. Two of the seven
  // sample cases run, which leaves the 5 in filtered_out below.
  const auto result = run_harness({"--format=json", "passes", "writes_both"}, sample_cases());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const auto all = json_events(result.out);
  // One event opens the suite, each of the two cases has a start and a result, and one event
  // closes it: 1 + 2 * 2 + 1 = 6. It is an ASSERT because front() and back() need a vector that is
  // not empty.
  ASSERT_EQ(all.size(), 6U) << result.out;
  EXPECT_EQ(all.front(), Json::parse(R"({"type":"suite","event":"started","test_count":2})"));
  EXPECT_EQ(result_of(all, "passes").at("event"), "ok");
  EXPECT_FALSE(result_of(all, "passes").contains("stdout")) << "passing output stays hidden";
  EXPECT_FALSE(result_of(all, "passes").contains("exec_time")) << "only with --report-time";
  const Json& last = all.back();
  EXPECT_EQ(last.at("event"), "ok");
  EXPECT_EQ(last.at("passed"), 2);
  EXPECT_EQ(last.at("failed"), 0);
  EXPECT_EQ(last.at("filtered_out"), 5);
  EXPECT_TRUE(last.at("exec_time").is_number());
}

TEST_F(Formats, JsonOfAFailureCarriesItsOutputAndMessage) {
  const auto result = run_harness(
      {"--format", "json", "-Z", "unstable-options", "--report-time", "fails_check", "passes"},
      sample_cases());
  EXPECT_EQ(result.status, 101);
  const auto all = json_events(result.out);
  const Json& failed = result_of(all, "fails_check");
  EXPECT_EQ(failed.at("event"), "failed");
  const std::string stdout_text = failed.at("stdout");
  // The case's own output comes first, then the panic line. Just the two ends of the text are
  // compared, because the source position between them moves whenever the sample file is edited.
  EXPECT_TRUE(stdout_text.starts_with("before the check\nthread 'fails_check' panicked at "))
      << stdout_text;
  EXPECT_TRUE(stdout_text.ends_with(":\nassertion failed: answer == 3\n")) << stdout_text;
  // With --report-time the time appears at all three places: on a failed case, on a passed one and
  // on the suite's closing event.
  for (const Json& e : {failed, result_of(all, "passes"), all.back()}) {
    EXPECT_TRUE(e.contains("exec_time") && e.at("exec_time").is_number()) << e.dump();
  }
  EXPECT_EQ(all.back().at("event"), "failed");
  EXPECT_EQ(all.back().at("failed"), 1);
}

TEST_F(Formats, JsonOfIgnoredCasesCarriesTheReason) {
  const auto result = run_harness({"--format=json", "--report-time", "ignored"}, libtest_twins());
  EXPECT_EQ(result.status, 0);
  const auto all = json_events(result.out);
  EXPECT_EQ(result_of(all, "ignored_msg").at("message"), "needs a network");
  EXPECT_FALSE(result_of(all, "ignored_plain").contains("message"));
  EXPECT_FALSE(result_of(all, "ignored_msg").contains("exec_time")) << "an ignored case never ran";
  EXPECT_EQ(all.back().at("ignored"), 2);
  EXPECT_TRUE(events().empty());
}

TEST_F(Formats, JsonStringsSurviveAnyCaseOutput) {
  const std::string nasty = "quote\" back\\ nul\x01 del\x7f bad\xff tab\t";
  // Parsing the result back must restore each character, with one exception: the lone byte 0xff is
  // not UTF-8 and returns as U+FFFD, the bytes ef bf bd.
  EXPECT_EQ(Json::parse(harness::detail::json_string(nasty)),
            "quote\" back\\ nul\x01 del\x7f bad\xef\xbf\xbd tab\t");
  // The raw text is compared here because a round trip cannot show how a character was written.
  // JSON would allow a bare DEL, yet it is expected as an escape like the control character before
  // it.
  EXPECT_EQ(harness::detail::json_string("\x01\x7f"), R"("\u0001\u007f")");
  // One U+FFFD for each maximal invalid subpart, as String::from_utf8_lossy
  // gives libtest (checked with rustc): a cut sequence is one, a surrogate's
  // bytes are three.
  const std::string r = "\xef\xbf\xbd";
  // The literals are split because a hex escape swallows every hex digit after it: "\x82b" would
  // be read as one escape. The surrogate counts as three because 0xed may not be followed by 0xa0,
  // so none of its bytes begins a valid sequence.
  EXPECT_EQ(Json::parse(harness::detail::json_string("a\xe2\x82"
                                                     "b\xf0\x9f\x98"
                                                     "c\xed\xa0\x80"
                                                     "d\xff")),
            "a" + r + "b" + r + "c" + r + r + r + "d" + r);
}

TEST_F(Formats, JsonUnderNoCaptureLeavesCaseOutputWhereLibtestDoes) {
  // Case output and events share stdout here, so json_events would fail on the case's plain lines.
  // The test searches the raw text instead, including the exact spacing of the events.
  const auto result = run_harness(
      {"--format=json", "--nocapture", "--test-threads=1", "writes_both"}, sample_cases());
  // The case's own lines come between its events on stdout, as in libtest;
  // what it writes to stderr stays there.
  EXPECT_NE(result.out.find("\"name\": \"writes_both_streams\" }\nto out\nout again\n{ "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "to err\n");
}

TEST_F(Formats, JsonListingHasEachCasesSpan) {
  const auto result = run_harness({"--list", "--format=json", "passes"}, sample_cases());
  const auto all = json_events(result.out);
  // The listing is an opening event, one event for the single match, and a closing event with the
  // totals, hence indexes 1 and 2 below.
  ASSERT_EQ(all.size(), 3U) << result.out;
  // The expected span is read from the case itself, so edits that move the sample cases about do
  // not break this test.
  const harness::Case& c = harness_test::sample_case("passes");
  EXPECT_EQ(all[1].at("source_path"), c.location.file);
  EXPECT_EQ(all[1].at("start_line"), c.location.line);
  EXPECT_EQ(all[1].at("start_col"), c.location.column);
  EXPECT_EQ(all[1].at("end_line"), c.location.end_line);
  EXPECT_EQ(all[1].at("end_col"), c.location.end_column);
  EXPECT_EQ(all[2].at("tests"), 1);
  EXPECT_TRUE(events().empty()) << "listing runs nothing";
}

// One duration with its two renderings: `json` keeps every nanosecond and drops trailing zeros,
// `text` is rounded to milliseconds.
struct SecondsCase {
  long long nanoseconds;
  const char* json;
  const char* text;
};

TEST(Timing, RenderingsOfATime) {
  // For example 150158360 ns is 0.15015836 in JSON, with its last zero gone, and 0.150s as text.
  // 581 ns must stay in plain decimals, not an exponent, and 11.9996 s rounds up across the whole
  // second to 12.000s.
  for (const SecondsCase& c :
       {SecondsCase{0, "0", "0.000s"}, SecondsCase{581, "0.000000581", "0.000s"},
        SecondsCase{150'158'360, "0.15015836", "0.150s"},
        SecondsCase{1'500'000'000, "1.5", "1.500s"}, SecondsCase{12'000'000'000, "12", "12.000s"},
        SecondsCase{11'999'600'000, "11.9996", "12.000s"}}) {
    const std::chrono::nanoseconds time(c.nanoseconds);
    EXPECT_EQ(harness::detail::json_seconds(time), c.json) << c.nanoseconds;
    EXPECT_EQ(harness::detail::seconds_text(time), c.text) << c.nanoseconds;
  }
}

// ---- --report-time and --ensure-time ----

TEST_F(Formats, EnsureTimeFailsAPassingCaseOverTheCriticalLimit) {
  const harness_test::TempDir directory("harness-time-");
  const auto log = directory.path() / "log.txt";
  harness::RunSettings settings;
  // The value is "warn,critical" in milliseconds. A sleep lasts at least as long as asked, so 2 ms
  // is over the critical limit of 1 ms on any machine.
  settings.time_integration = "0,1";  // slow sleeps 2 ms
  const auto result = run_harness({"--ensure-time", "--exact", "slow", "--logfile", log.string()},
                                  libtest_twins(), settings);
  EXPECT_EQ(result.status, 101);
  const std::string report = result.out;
  EXPECT_NE(report.find("test slow ... FAILED (time limit exceeded) <"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\nfailures (time limit exceeded):\n    slow\n"), std::string::npos)
      << report;
  EXPECT_TRUE(harness_test::read_file(log).starts_with("failed (time limit exceeded) slow <"));
}

TEST_F(Formats, EnsureTimeReportsACaseOverTheWarnLimitAsSlow) {
  harness::RunSettings settings;
  // Over 1 ms is slow, but failing would take 600000 ms, which is ten minutes. The case is
  // therefore reported and the status stays 0.
  settings.time_integration = "1,600000";
  const auto result =
      run_harness({"--ensure-time", "--exact", "slow", "passes"}, libtest_twins(), settings);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("\nslow (over the warn limit):\n    slow <"), std::string::npos)
      << result.out;
  // Whether passes took over 1 ms is up to the machine: only slow is checked.
}

TEST_F(Formats, ColourMarksTimesOverTheLimits) {
  harness::RunSettings settings;
  // With a warn limit of 0 any measured time is over it, while the critical limit is out of reach:
  // the result stays ok and the time is yellow (33). The second run lowers the critical limit to 1
  // ms, so the time turns red (31).
  settings.time_integration = "0,600000";
  const auto slow = run_harness({"--color=always", "--ensure-time", "--exact", "slow"},
                                libtest_twins(), settings);
  EXPECT_NE(slow.out.find("ok\x1b[0m \x1b[33m<"), std::string::npos) << slow.out;
  settings.time_integration = "0,1";
  const auto failed = run_harness({"--color=always", "--ensure-time", "--exact", "slow"},
                                  libtest_twins(), settings);
  EXPECT_NE(failed.out.find("FAILED (time limit exceeded)\x1b[0m \x1b[31m<"), std::string::npos)
      << failed.out;
}

TEST_F(Formats, UnitCasesTakeTheirOwnVariable) {
  harness::RunSettings settings;
  settings.time_unit = "0,0";  // every unit case that runs is over it
  settings.time_integration = "600000,600000";
  // Both runs get the same settings and differ in the kind of their cases. If the two variables
  // were mixed up, the unit run would pass and the integration run would fail.
  const auto unit = run_harness({"--ensure-time", "passes"}, sample_cases(), settings);
  EXPECT_EQ(unit.status, 101) << unit.out;
  const auto integration = run_harness({"--ensure-time", "passes"}, libtest_twins(), settings);
  EXPECT_EQ(integration.status, 0) << integration.out;
}

// A case that waits for a shared resource stops its clock: the wait is not
// its time, so a case queued behind others does not fail --ensure-time.
void waits_then_works() {
  // The stop and the restart must enclose the whole wait. Whatever the case did after the restart
  // would count towards its time again.
  harness::stop_case_clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  harness::restart_case_clock();
}
const harness::Case kWaiting[] = {
    {"waits_then_works",
     false,
     harness::CaseKind::integration,
     {__FILE__, 1, 1, 1, 1},
     waits_then_works},
};

TEST_F(Formats, TimeLeavesOutTheWaitForASharedResource) {
  harness::RunSettings settings;
  // The 300 ms wait is longer than the critical limit of 200 ms, so the run can pass only if the
  // stopped clock is honoured.
  settings.time_integration = "200,200";
  const auto result = run_harness({"--ensure-time"}, kWaiting, settings);
  EXPECT_EQ(result.status, 0) << result.out;
}

TEST(Timing, BadLimitsAreOneErrorWithStatus101) {
  // In turn: one number, a word, an empty second number, a warn limit above the critical one,
  // three numbers, a negative number, and a leading space.
  for (const char* value : {"100", "x,100", "100,", "300,100", "1,2,3", "-1,5", " 1,2"}) {
    harness::RunSettings settings;
    settings.time_integration = value;
    const auto result = run_harness({"--ensure-time", "passes"}, libtest_twins(), settings);
    EXPECT_EQ(result.status, 101) << value;
    EXPECT_TRUE(result.err.starts_with("error: VESK_TEST_TIME_INTEGRATION is `")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // Empty stdout shows that the limits are read before the report begins, so a bad value does
    // not leave half a report behind.
    EXPECT_EQ(result.out, "") << value;
    // Without --ensure-time the variable is not read.
    EXPECT_EQ(run_harness({"passes"}, libtest_twins(), settings).status, 0) << value;
  }
}

TEST(Timing, DefaultsLeaveRoomForCasesThatStartProcesses) {
  const auto limits = harness::detail::time_limits({}, {});
  // Neither variable is given, so these are the defaults. The ASSERT has to come first, since the
  // lines below dereference the optional.
  ASSERT_TRUE(limits.has_value());
  EXPECT_EQ(limits->unit.warn, std::chrono::milliseconds(50));
  // The integration limits are held to bounds, not exact values, so they can be tuned without
  // touching this test; the unit warn limit above is pinned.
  EXPECT_GE(limits->integration.warn, std::chrono::seconds(1));
  EXPECT_GT(limits->integration.critical, limits->integration.warn);
}

// ---- --shuffle ----

std::vector<std::string> order_of(const std::string& report) {
  std::vector<std::string> names;
  for (const std::string& line : result_lines(report)) {
    // "test " is 5 characters long and the name runs up to " ... ". In "test passes ... ok" the
    // separator is at 11, so 11 - 5 = 6 characters are taken: "passes".
    names.push_back(line.substr(5, line.find(" ... ") - 5));
  }
  return names;
}

TEST(Shuffle, SplitMix64IsTheReferenceGenerator) {
  // The first outputs of the published generator from seed 0.
  harness::detail::SplitMix64 random(0);
  EXPECT_EQ(random.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(random.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(random.next(), 0x06c45d188009454fULL);
}

TEST(Shuffle, AnOrderIsAPermutationAndASeedNamesOneEverywhere) {
  harness::detail::SplitMix64 random(5);
  const auto order = harness::detail::shuffled_order(7, random);
  // A set drops duplicates, so a size of 7 means that the seven indexes all differ.
  EXPECT_EQ(std::set<std::size_t>(order.begin(), order.end()).size(), 7U);
  // Pinned: a change of generator or algorithm (or a library's shuffle
  // slipping in) would reorder every machine's runs of seed 5.
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 0, 5, 1, 6, 4, 3}));
}

TEST(Shuffle, SameSeedSameOrderOtherSeedOtherOrder) {
  // One thread is needed here: with several, result lines could appear in the order the cases
  // finish, not the order they were started in.
  const auto run = [](const char* seed) {
    const auto result = run_harness(
        {"--test-threads=1", "-Z", "unstable-options", "--shuffle-seed", seed}, sample_cases());
    EXPECT_NE(result.out.find(std::string("\nrunning 7 tests (shuffle seed: ") + seed + ")\n"),
              std::string::npos)
        << result.out;
    return order_of(result.out);
  };
  const auto first = run("5");
  EXPECT_EQ(first.size(), 7U);
  EXPECT_EQ(run("5"), first);
  // Two seeds could in principle give the same order, but both are fixed, so this comparison comes
  // out the same on each run.
  EXPECT_NE(run("6"), first);
  std::vector<std::string> table;
  for (const harness::Case& c : sample_cases()) table.push_back(std::string(c.name));
  EXPECT_NE(first, table);
  // The four-iterator form also compares the lengths, so a lost or doubled case fails as well as a
  // wrong name.
  EXPECT_TRUE(std::is_permutation(first.begin(), first.end(), table.begin(), table.end()));
}

TEST(Shuffle, ThePrintedSeedOfARandomShuffleReplaysItsOrder) {
  const auto random = run_harness({"--test-threads=1", "--shuffle"}, sample_cases());
  const std::string marker = "(shuffle seed: ";
  const auto at = random.out.find(marker);
  // Stops the test when there is no seed to read: the substr below would otherwise compute its
  // start from npos.
  ASSERT_NE(at, std::string::npos) << random.out;
  // Takes what lies between the marker and the next closing bracket. With "(shuffle seed: 42)" the
  // bracket is 17 characters after `at` and the marker is 15 long, which leaves the 2 characters
  // of "42".
  const std::string seed =
      random.out.substr(at + marker.size(), random.out.find(')', at) - at - marker.size());
  const auto replay = run_harness({"--test-threads=1", "--shuffle-seed", seed}, sample_cases());
  EXPECT_EQ(order_of(replay.out), order_of(random.out));
}

// ---- --repeat ----

TEST_F(Formats, RepeatRunsEveryCaseNTimesAndCountsThem) {
  // Options and filters may be mixed in any order. Three cases are selected, and --include-ignored
  // makes ignored_case run, so three rounds give 9 runs.
  const auto result = run_harness({"--repeat", "3", "--test-threads=1", "ignored_case",
                                   "--include-ignored", "passes", "fails_eq"},
                                  sample_cases());
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(events(),
            (std::vector<std::string>{"ignored_case ran", "ignored_case ran", "ignored_case ran"}));
  EXPECT_EQ(result_lines(result.out).size(), 9U) << result.out;
  EXPECT_NE(result.out.find("\nrunning 9 tests\n"), std::string::npos);
  // The rows follow the case table, not the command line, where ignored_case came first.
  EXPECT_NE(result.out.find("\nruns per case (3 rounds):\n"
                            "    passes: 3 passed; 0 failed; 0 ignored\n"
                            "    fails_eq: 0 passed; 3 failed; 0 ignored\n"
                            "    ignored_case: 3 passed; 0 failed; 0 ignored\n"),
            std::string::npos)
      << result.out;
  // The totals count runs, not cases: two passing cases three times each are 6, and fails_eq three
  // times is 3.
  EXPECT_NE(result.out.find("test result: FAILED. 6 passed; 3 failed;"), std::string::npos);
}

// Fails on its second run only: what --repeat is for.
std::atomic<int> flaky_runs{0};
void flaky() {
  // The counter goes up before the comparison, so the runs see 1, 2 and 3 and the check fails at
  // 2. As the increment is atomic, exactly one run gets the 2 even if runs overlap.
  CHECK_MSG(++flaky_runs != 2, "second run of {}", "flaky");
}
const harness::Case kFlaky[] = {
    {"flaky", false, harness::CaseKind::unit, {__FILE__, 1, 1, 1, 1}, flaky},
};

TEST_F(Formats, RepeatFindsACaseThatFailsOnce) {
  // The counter outlives the test. If the test were run again in the same process without this
  // reset, counting would go on from 3 and no run would fail.
  flaky_runs = 0;
  const auto result = run_harness({"--repeat", "3"}, kFlaky);
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(
      result.out.find("\nruns per case (3 rounds):\n    flaky: 2 passed; 1 failed; 0 ignored\n"),
      std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("test result: FAILED. 2 passed; 1 failed;"), std::string::npos);
  EXPECT_NE(result.out.find("second run of flaky"), std::string::npos);
}

TEST_F(Formats, RepeatRoundsFollowOneAnotherInTableOrder) {
  const auto result =
      run_harness({"--repeat=2", "--test-threads=1", "passes", "writes_both"}, sample_cases());
  EXPECT_EQ(result.status, 0);
  // A round is a whole pass over the selected cases. Repeating each case in place would put the
  // two runs of passes side by side.
  EXPECT_EQ(order_of(result.out), (std::vector<std::string>{"passes", "writes_both_streams",
                                                            "passes", "writes_both_streams"}));
}

TEST_F(Formats, RepeatWithShuffleTakesANewOrderEachRound) {
  const auto result =
      run_harness({"--repeat", "4", "--test-threads=1", "--shuffle-seed", "5", "--skip", "unwinds"},
                  sample_cases());
  const auto order = order_of(result.out);
  // --skip leaves six of the seven cases, and 4 * 6 = 24. The slices below depend on this size, so
  // a mismatch ends the test here.
  ASSERT_EQ(order.size(), 24U);
  std::set<std::vector<std::string>> rounds;
  for (std::size_t r = 0; r < 4; ++r) {
    // Round r holds the names from r * 6 up to r * 6 + 6, so the last one, r = 3, is 18 to 24.
    rounds.emplace(order.begin() + static_cast<std::ptrdiff_t>(r * 6),
                   order.begin() + static_cast<std::ptrdiff_t>(r * 6 + 6));
  }
  // Equal rounds collapse in the set. More than one entry shows that the order changes between
  // rounds; the test does not demand four different ones.
  EXPECT_GT(rounds.size(), 1U) << result.out;
  // The first round is the plain shuffle of the same seed.
  const auto once =
      run_harness({"--test-threads=1", "--shuffle-seed", "5", "--skip", "unwinds"}, sample_cases());
  EXPECT_TRUE(std::equal(order.begin(), order.begin() + 6, order_of(once.out).begin()));
}

TEST_F(Formats, RepeatWithFailFastStopsAtTheFirstFailure) {
  const auto result = run_harness(
      {"--repeat", "5", "--test-threads=1", "--fail-fast", "passes", "fails_check", "unwinds"},
      sample_cases());
  EXPECT_EQ(result.status, 101);
  // Five rounds of three cases would be 15 results. The failure of the second case ends both its
  // own round and the rounds still to come.
  EXPECT_EQ(order_of(result.out), (std::vector<std::string>{"passes", "fails_check"}));
  EXPECT_TRUE(events().empty()) << "unwinds_in_reverse must not have started";
}

TEST_F(Formats, RepeatUnderJsonGivesEveryRunItsEvents) {
  const auto result = run_harness({"--repeat", "3", "--format=json", "passes"}, sample_cases());
  const auto all = json_events(result.out);
  // The count is of runs, not cases: one case times three rounds.
  EXPECT_EQ(all.front().at("test_count"), 3);
  // The suite's closing event is "ok" too but has no name, so asking for a name keeps it out of
  // the count.
  EXPECT_EQ(std::count_if(
                all.begin(), all.end(),
                [](const Json& e) { return e.value("event", "") == "ok" && e.contains("name"); }),
            3);
  EXPECT_EQ(all.back().at("passed"), 3);
}

// ---- --logfile ----

TEST_F(Formats, LogFileThatCannotBeWrittenStopsTheRunBeforeItStarts) {
  const harness_test::TempDir directory("harness-log-");
  // The directory "missing" is not created, so opening the file fails whatever rights the user
  // has; a test built on file permissions would not fail for root.
  const auto log = directory.path() / "missing" / "log.txt";
  const auto result = run_harness({"--logfile", log.string()}, sample_cases());
  EXPECT_EQ(result.status, 101);
  EXPECT_TRUE(result.err.starts_with("error: cannot write ")) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(events().empty());
}

TEST_F(Formats, LogFileStartsEmptyAndHasALinePerRun) {
  const harness_test::TempDir directory("harness-log-");
  const auto log = directory.path() / "log.txt";
  {
    // The inner block closes the stream, so the old line is on disk before the harness opens the
    // same file.
    std::ofstream old(log);
    old << "an older run's lines\n";
  }
  const auto result = run_harness(
      {"--logfile", log.string(), "--report-time", "--repeat", "2", "passes"}, sample_cases());
  EXPECT_EQ(result.status, 0);
  const std::string text = harness_test::read_file(log);
  // One line for each of the two rounds. Had the harness appended to the old file, there would be
  // three.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_TRUE(text.starts_with("ok passes <")) << text;
}

// ---- --format junit ----

TEST_F(Formats, JunitFormatPutsOnlyTheXmlOnStdout) {
  const harness_test::TempDir directory("harness-junit-");
  const auto path = directory.path() / "report.xml";
  const auto result = run_harness(
      {"--format=junit", "--junit", path.string(), "passes", "fails_eq"}, sample_cases());
  EXPECT_EQ(result.status, 101);
  EXPECT_TRUE(result.out.starts_with("<?xml ")) << result.out;
  EXPECT_TRUE(result.out.ends_with("</testsuites>\n")) << result.out;
  EXPECT_EQ(result.out.find("test result"), std::string::npos);
  // Asking for both the format and the file must give the same bytes twice, so either can be fed
  // to a tool.
  EXPECT_EQ(harness_test::read_file(path), result.out);
}

// ---- help and errors ----

TEST(CommandLine, HelpListsEveryOption) {
  const auto result = run_harness({"--help"}, sample_cases());
  EXPECT_EQ(result.status, 0);
  for (const char* option : {"--format", "json", "junit", "--list", "--report-time",
                             "--ensure-time", "--shuffle", "--shuffle-seed", "--logfile",
                             "--repeat", "VESK_TEST_TIME_INTEGRATION", "-Z unstable-options"}) {
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
  }
}

struct BadLine {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores, as GoogleTest requires.
  const char* label;
  std::vector<std::string> args;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadLine.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const BadLine& c, std::ostream* os) {
  *os << c.label;
}

class BadValue : public testing::TestWithParam<BadLine> {};

TEST_P(BadValue, IsOneErrorLineAndStatus101) {
  // This suite does not derive from Formats, so it has to empty the shared event log itself before
  // checking that no case ran.
  harness_test::clear_events();
  const auto result = run_harness(GetParam().args, sample_cases());
  EXPECT_EQ(result.status, 101);
  EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  // With stdout empty and no events, the whole command line must have been checked before any
  // report or case was begun.
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(events().empty());
}

// Each entry is one way for a value to be wrong: out of range, not a number, missing or unknown.
// seed_too_big is 2^64, one more than a 64-bit unsigned integer can hold.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadValue,
    testing::Values(
        BadLine{"repeat_zero", {"--repeat", "0"}}, BadLine{"repeat_word", {"--repeat=often"}},
        BadLine{"repeat_negative", {"--repeat=-2"}},
        BadLine{"threads_zero", {"--test-threads", "0"}},
        BadLine{"seed_word", {"--shuffle-seed", "x"}},
        BadLine{"seed_negative", {"--shuffle-seed=-1"}},
        BadLine{"seed_too_big", {"--shuffle-seed=18446744073709551616"}},
        BadLine{"seed_missing", {"--shuffle-seed"}}, BadLine{"logfile_missing", {"--logfile"}},
        BadLine{"format_unknown", {"--format", "xml"}}, BadLine{"unknown_option", {"--shuffled"}},
        BadLine{"unknown_unstable_flag", {"-Z", "threads=4"}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(CommandLine, LargestSeedIsAccepted) {
  // This is 2^64 - 1, the neighbour of seed_too_big, so the two tests pin the limit from both
  // sides. --list lets the seed be parsed without running the sample cases, some of which fail.
  const auto result =
      run_harness({"--shuffle-seed=18446744073709551615", "--list"}, sample_cases());
  EXPECT_EQ(result.status, 0) << result.err;
}

}  // namespace
