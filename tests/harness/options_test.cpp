// The command line: libtest's spellings and how they combine.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/options.h"
#include "harness/whole_number.h"

namespace {

using harness::detail::Format;
using harness::detail::Options;
using harness::detail::RunIgnored;

std::expected<Options, harness::detail::Stop> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "sample");
  return harness::detail::parse_options(static_cast<int>(args.size()), args.data());
}

TEST(Options, SkipTakesOneValueEachTimeLikeLibtest) {
  const auto options = parse({"--skip", "a", "b", "--skip=c", "d"});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->skip, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(options->filters, (std::vector<std::string>{"b", "d"}));
}

TEST(Options, QuietIsTerseUnlessFormatSaysOtherwise) {
  EXPECT_EQ(parse({"-q"})->format, Format::terse);
  EXPECT_EQ(parse({"--quiet"})->format, Format::terse);
  EXPECT_EQ(parse({"--format", "terse"})->format, Format::terse);
  EXPECT_EQ(parse({"-q", "--format=pretty"})->format, Format::pretty);
  EXPECT_EQ(parse({})->format, Format::pretty);
}

TEST(Options, BothCaptureSpellingsAndIgnoredModes) {
  EXPECT_TRUE(parse({"--nocapture"})->nocapture);
  EXPECT_TRUE(parse({"--no-capture"})->nocapture);
  EXPECT_EQ(parse({"--ignored"})->run_ignored, RunIgnored::only);
  EXPECT_EQ(parse({"--include-ignored"})->run_ignored, RunIgnored::yes);
  EXPECT_EQ(parse({})->run_ignored, RunIgnored::no);
}

TEST(Options, ValuesInBothForms) {
  const auto options = parse({"--test-threads=3", "--junit", "out.xml", "--color", "never"});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->test_threads, 3U);
  EXPECT_EQ(options->junit, "out.xml");
  EXPECT_EQ(options->color, harness::detail::Color::never);
  EXPECT_EQ(parse({})->test_threads, std::nullopt);
}

TEST(Options, AcceptsHarmlessLibtestFlags) {
  const auto options = parse({"--test", "-Z", "unstable-options", "--exclude-should-panic",
                              "--force-run-in-process", "name"});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->filters, std::vector<std::string>{"name"});
}

TEST(Options, FiltersAfterDoubleDashMayLookLikeOptions) {
  EXPECT_EQ(parse({"--", "--exact"})->filters, std::vector<std::string>{"--exact"});
}

// A bad command line, printed as its words rather than as pointers.
struct Words {
  std::vector<const char*> args;
  friend void PrintTo(const Words& words, std::ostream* out) {
    for (const char* arg : words.args) *out << (arg == words.args.front() ? "" : " ") << arg;
  }
};

class BadCommandLine : public testing::TestWithParam<Words> {};

TEST_P(BadCommandLine, IsAnErrorWithStatus101) {
  const auto options = parse(GetParam().args);
  ASSERT_FALSE(options.has_value());
  EXPECT_EQ(options.error().status, 101);
  EXPECT_TRUE(options.error().text.starts_with("error: ")) << options.error().text;
  EXPECT_TRUE(options.error().text.ends_with("\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    testing::Values(Words{{"--bogus"}}, Words{{"-x"}}, Words{{"--test-threads=0"}},
                    Words{{"--test-threads", "many"}},
                    Words{{"--test-threads=99999999999999999999999"}}, Words{{"--test-threads"}},
                    Words{{"--color=sometimes"}}, Words{{"--format", "xml"}},
                    Words{{"--ignored", "--include-ignored"}}, Words{{"--skip"}}));

TEST(Options, HelpIsTextWithStatus0) {
  const auto options = parse({"--help"});
  ASSERT_FALSE(options.has_value());
  EXPECT_EQ(options.error().status, 0);
  for (const char* option : {"--test-threads", "--nocapture", "--include-ignored", "--junit"}) {
    EXPECT_NE(options.error().text.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(parse({"-h"}).error().status, 0);
}

}  // namespace

// Every count and limit of the options and the environment is read by one
// parser: digits only, all of them, within the type.
TEST(WholeNumber, TakesDigitsOnlyAndNothingThatWrapsOrClamps) {
  using harness::detail::whole_number;
  struct Row {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  for (const Row& row : std::initializer_list<Row>{{"0", 0},
                                                   {"12", 12},
                                                   {"18446744073709551615", UINT64_MAX},
                                                   {"18446744073709551616", std::nullopt},
                                                   {"", std::nullopt},
                                                   {"-1", std::nullopt},
                                                   {"+1", std::nullopt},
                                                   {" 1", std::nullopt},
                                                   {"1 ", std::nullopt},
                                                   {"3x", std::nullopt}}) {
    EXPECT_EQ(whole_number<std::uint64_t>(row.text), row.want) << row.text;
  }
  EXPECT_EQ(whole_number<std::uint8_t>("255"), 255);
  EXPECT_EQ(whole_number<std::uint8_t>("256"), std::nullopt);
}
