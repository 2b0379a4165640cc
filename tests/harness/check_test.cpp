// The checks' failure messages and the debug rendering they show.
#include <expected>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "harness/harness.h"

namespace {

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct DebugCase {
  const char* label;
  // A std::string, not a C string, so that a text can contain a NUL byte.
  std::string text;
  std::string rendered;
};
// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes.
void PrintTo(const DebugCase& c, std::ostream* os) {
  *os << c.label;
}

class DebugText : public testing::TestWithParam<DebugCase> {};

TEST_P(DebugText, RendersLikeRustDebugOfStr) {
  EXPECT_EQ(harness::debug(GetParam().text), GetParam().rendered);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DebugText,
    testing::Values(
        DebugCase{"empty", "", R"("")"}, DebugCase{"plain", "1.10.10", R"("1.10.10")"},
        DebugCase{"quote_and_backslash", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
        DebugCase{"single_quote_kept", "it's", R"("it's")"},
        DebugCase{"short_escapes", std::string("a\nb\rc\td\0e", 9), R"("a\nb\rc\td\0e")"},
        DebugCase{"other_c0_lower_hex_no_zeros", "\x01\x1b\x1f", R"("\u{1}\u{1b}\u{1f}")"},
        DebugCase{"delete", "\x7f", R"("\u{7f}")"},
        DebugCase{"c1_control", "\xc2\x85|\xc2\x9f", R"("\u{85}|\u{9f}")"},
        DebugCase{"non_ascii_as_is", "h\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x90\xa6 \xc2\xa0",
                  "\"h\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x90\xa6 \xc2\xa0\""},
        DebugCase{"replacement_char_as_is", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""}),
    [](const testing::TestParamInfo<DebugCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST(Debug, RendersOtherValuesAsDigitsAndOptions) {
  EXPECT_EQ(harness::debug(-7), "-7");
  // The largest 64-bit value would show as -1 if it passed through a signed type.
  EXPECT_EQ(harness::debug(std::uint64_t{18446744073709551615U}), "18446744073709551615");
  EXPECT_EQ(harness::debug(true), "true");
  EXPECT_EQ(harness::debug(std::optional<std::string>("x\n")), R"(Some("x\n"))");
  EXPECT_EQ(harness::debug(std::optional<int>()), "None");
}

// Runs a check and hands back what it threw.
template <typename Check>
harness::CheckFailure failure_of(Check check) {
  // Other exceptions are not caught and fail the test in GoogleTest. The failure is returned by
  // value because the caught object ends with the handler.
  try {
    check();
  } catch (const harness::CheckFailure& failure) {
    return failure;
  }
  // ADD_FAILURE does not stop the test, so an empty failure is returned for the caller to compare.
  ADD_FAILURE() << "the check did not fail";
  return {};
}

TEST(Checks, PlainConditionQuotesTheExpressionAsWritten) {
  const int status = 1;
  // The string literal is always true, so the condition rests on `status`; it must still appear in
  // the message, quotes included.
  const auto failure = failure_of([&] { CHECK(status == 0 && "spelled out"); });
  EXPECT_EQ(failure.message, R"(assertion failed: status == 0 && "spelled out")");
}

TEST(Checks, FailureCarriesTheLineOfTheCheck) {
  // The check has to stay on the very next line, or the expected number is wrong.
  const int line = __LINE__ + 1;
  const auto failure = failure_of([] { CHECK_EQ_MSG(1, 2, "numbers"); });
  EXPECT_EQ(failure.where.line(), static_cast<std::uint_least32_t>(line));
  EXPECT_STREQ(failure.where.file_name(), __FILE__);
}

TEST(Checks, ConditionWithMessageFormatsIt) {
  const std::string output = "  some output\n";
  const auto failure =
      failure_of([&] { CHECK_MSG(output.empty(), "stdout not empty; got: {}", output); });
  // The output goes in unquoted: its two leading spaces follow the one after "got:", and its
  // newline stays.
  EXPECT_EQ(failure.message, "stdout not empty; got:   some output\n");
}

TEST(Checks, PassingChecksDoNotEvaluateTheMessage) {
  int formatted = 0;
  // Each evaluation of a message argument would raise the counter, so 0 at the end proves that
  // none took place.
  const auto count = [&] { return ++formatted; };
  CHECK_MSG(true, "{}", count());
  CHECK_EQ_MSG(std::string("a"), "a", "{}", count());
  EXPECT_EQ(formatted, 0);
}

TEST(Checks, EqualityShowsMessageThenBothValuesInDebugForm) {
  const std::string stored = "{\"version\":\"1.10.9\"}\n";
  const auto failure = failure_of([&] {
    CHECK_EQ_MSG(stored, std::string("{\"version\":\"1.10.10\"}"), "sentinel of {}", "x");
  });
  // The expected text is escaped twice, once by the debug form and once for the C++ literal. Only
  // the left value ends in an escaped newline, as only `stored` has one.
  EXPECT_EQ(failure.message,
            "assertion `left == right` failed: sentinel of x\n"
            "  left: \"{\\\"version\\\":\\\"1.10.9\\\"}\\n\"\n"
            " right: \"{\\\"version\\\":\\\"1.10.10\\\"}\"");
}

TEST(Checks, EqualityMessageLayout) {
  // The values arrive already rendered, so 1 and 2 get no quotes here.
  EXPECT_EQ(harness::equality_message("m", "1", "2"),
            "assertion `left == right` failed: m\n  left: 1\n right: 2");
}

TEST(Checks, RequireYieldsTheValueOrFailsWithTextAndError) {
  const std::expected<int, std::string> good = 5;
  EXPECT_EQ(harness::require(good, "vesk hook-idle subprocess"), 5);
  const std::expected<int, std::string> bad = std::unexpected(std::string("No such file"));
  // The text and the error are joined by a colon and a space.
  const auto failure = failure_of([&] { harness::require(bad, "vesk hook-idle subprocess"); });
  EXPECT_EQ(failure.message, "vesk hook-idle subprocess: No such file");
}

TEST(Checks, UnwrapYieldsTheValueOrFailsLikeRust) {
  EXPECT_EQ(harness::unwrap(std::optional<std::string>("text")), "text");
  const auto failure = failure_of([] { harness::unwrap(std::optional<int>()); });
  EXPECT_EQ(failure.message, "called `Option::unwrap()` on a `None` value");
}

}  // namespace
