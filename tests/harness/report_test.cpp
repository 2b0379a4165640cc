// The console report's layouts: counts, terse lines and colour.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "tests/harness/sample_cases.h"

namespace {

using harness_test::mask_time;
using harness_test::run_harness;
using harness_test::sample_cases;

// A filter that matches nothing still gives an ok result: the 7 cases of the table count as
// filtered out. mask_time hides the duration, which differs from run to run.
TEST(Report, NothingSelected) {
  EXPECT_EQ(mask_time(run_harness({"nothing_matches"}, sample_cases()).out),
            "\nrunning 0 tests\n\n"
            "test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 7 filtered out; "
            "finished in T.TTs\n\n");
}

// The heading says "1 test", not "1 tests", and the other 6 of the 7 cases are filtered out.
TEST(Report, SingleCaseIsOneTest) {
  EXPECT_EQ(mask_time(run_harness({"passes"}, sample_cases()).out),
            "\nrunning 1 test\ntest passes ... ok\n\n"
            "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out; "
            "finished in T.TTs\n\n");
}

TEST(Report, TerseIsOneCharacterPerCase) {
  // One thread keeps the characters in table order. ".FFFi.F" has 2 dots, 4 F and 1 i, the same
  // counts as in the summary below.
  const auto result = run_harness({"-q", "--test-threads=1"}, sample_cases());
  EXPECT_TRUE(result.out.starts_with("\nrunning 7 tests\n.FFFi.F\nfailures:\n\n---- fails_check"))
      << result.out;
  EXPECT_NE(result.out.find("\n\nfailures:\n    fails_check\n"), std::string::npos);
  EXPECT_TRUE(mask_time(result.out)
                  .ends_with("\ntest result: FAILED. 2 passed; 4 failed; 1 ignored; 0 measured; "
                             "0 filtered out; finished in T.TTs\n\n"));
}

void passing() {}

TEST(Report, TerseBreaksItsLineAfter88Cases) {
  std::vector<std::string> names;
  // The vector is filled before the first case is built, so no later growth moves a string that a
  // case was built from.
  for (int i = 0; i < 100; ++i) names.push_back("case_" + std::to_string(i));
  std::vector<harness::Case> cases;
  for (const std::string& name : names) {
    cases.push_back({name, false, harness::CaseKind::unit, {__FILE__, 1, 1, 1, 1}, passing});
  }
  const auto result = run_harness({"--format=terse"}, cases);
  // The 100 dots split into 88, then the progress mark " 88/100", then the remaining 12 without a
  // mark. The thread count can stay at its default, because passing cases print the same character
  // in whatever order they finish.
  EXPECT_EQ(mask_time(result.out), "\nrunning 100 tests\n" + std::string(88, '.') + " 88/100\n" +
                                       std::string(12, '.') +
                                       "\ntest result: ok. 100 passed; 0 failed; 0 ignored; "
                                       "0 measured; 0 filtered out; finished in T.TTs\n\n");
}

struct ColorCase {
  // Also the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* label;
  std::vector<std::string> args;
  bool terminal;
  bool colored;
};
void PrintTo(const ColorCase& c, std::ostream* os) {
  *os << c.label;
}

class Colour : public testing::TestWithParam<ColorCase> {};

TEST_P(Colour, FollowsTheOptionAndTheTerminal) {
  std::vector<std::string> args = GetParam().args;
  // The filters pick one case per outcome: "ignored" matches ignored_case as a substring. Without
  // --ignored that case is reported, not run, so the three colours appear in one report.
  args.insert(args.end(), {"--test-threads=1", "passes", "fails_eq", "ignored"});
  harness::RunSettings settings;
  settings.out_is_terminal = GetParam().terminal;
  const auto result = run_harness(args, sample_cases(), settings);
  if (GetParam().colored) {
    EXPECT_NE(result.out.find("test passes ... \x1b[32mok\x1b[0m\n"), std::string::npos);
    EXPECT_NE(result.out.find("test fails_eq ... \x1b[31mFAILED\x1b[0m\n"), std::string::npos);
    EXPECT_NE(result.out.find("test ignored_case ... \x1b[33mignored\x1b[0m\n"), std::string::npos);
    EXPECT_NE(result.out.find("test result: \x1b[31mFAILED\x1b[0m. 1 passed"), std::string::npos);
  } else {
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
  }
}

// An explicit always or never overrides the terminal setting, in both directions. Auto, which is
// also the default, follows it.
INSTANTIATE_TEST_SUITE_P(
    Options, Colour,
    testing::Values(ColorCase{"always", {"--color=always"}, false, true},
                    ColorCase{"never_on_terminal", {"--color", "never"}, true, false},
                    ColorCase{"auto_on_terminal", {}, true, true},
                    ColorCase{"auto_into_a_pipe", {"--color=auto"}, false, false},
                    // Passed-through case output would be interleaved with escapes.
                    ColorCase{"auto_with_nocapture", {"--nocapture"}, true, false}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
