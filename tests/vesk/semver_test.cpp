/*
 * Checks version parsing and ordering against tables of text. is_semver answers for valid and
 * invalid strings; the ordering tests first pass both sides through parse_semver, as
 * compare_precedence takes parsed versions. Numbers too long for a 64-bit integer appear in both
 * kinds of test, so parsing into a fixed-width integer would fail them.
 */
#include "vesk/semver.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vesk {
namespace {

struct ValidityCase {
  const char* text;
  bool valid;
};

constexpr ValidityCase kValidity[] = {
    {"0.0.0", true},
    {"1.10.10", true},
    {"1.0.0-alpha", true},
    {"1.0.0-alpha.1", true},
    {"1.0.0-0.3.7", true},
    {"1.0.0-x.7.z.92", true},
    {"1.0.0-x-y-z.--", true},
    {"1.0.0+20130313144700", true},
    {"1.0.0-beta+exp.sha.5114f85", true},
    {"1.0.0+21AF26D3----117B344092BD", true},
    {"1.0.0+001", true},  // build identifiers may have leading zeros
    {"99999999999999999999999.0.0", true},
    {"", false},
    {"1", false},
    {"1.2", false},
    {"1.2.3.4", false},
    {"v1.2.3", false},
    {"V1.2.3", false},
    {"01.2.3", false},
    {"1.02.3", false},
    {"1.2.03", false},
    {"1.2.3-", false},
    {"1.2.3+", false},
    {"1.2.3-01", false},  // numeric pre-release identifiers may not
    {"1.2.3-alpha..1", false},
    {"1.2.3-alpha.", false},
    {"1.2.3-alpha_1", false},
    {"1.2.3+a+b", false},
    {"1.2.3-+", false},
    {" 1.2.3", false},
    {"1.2.3 ", false},
    {"1.2.3\n", false},
    {"-1.2.3", false},
    {"1.-2.3", false},
    {"1..3", false},
    {"a.b.c", false},
    {"not-a-version", false},
    {"$(echo pwned)", false},
    {"1.2.3-\xCE\xB1", false},
};

TEST(semver, validity_table) {
  for (const ValidityCase& c : kValidity) {
    EXPECT_EQ(is_semver(c.text), c.valid) << "text: \"" << c.text << "\"";
  }
}

// Kept out of the table because its const char* would end at the NUL and read as the valid
// "1.2.3". The explicit length of 6 takes in the five characters and the NUL.
TEST(semver, embedded_nul_is_invalid) {
  EXPECT_FALSE(is_semver(std::string_view("1.2.3\0", 6)));
}

// Ascending precedence; each pair (i < j) must compare less.
constexpr std::array kAscending = {
    "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
    "1.0.1",        "1.9.0",         "1.10.0",           "1.10.9",
    "1.10.10",      "2.0.0",         "10.0.0",
};

// Compares the 15 entries in both directions and with themselves, 225 pairs, so an ordering that
// is right for (a, b) but wrong for (b, a) or (a, a) fails too.
TEST(semver, precedence_is_a_total_order_over_the_table) {
  for (size_t i = 0; i < kAscending.size(); ++i) {
    for (size_t j = 0; j < kAscending.size(); ++j) {
      const auto a = parse_semver(kAscending[i]);
      const auto b = parse_semver(kAscending[j]);
      // Stops the test before an empty result is dereferenced.
      ASSERT_TRUE(a && b);
      const auto got = compare_precedence(*a, *b);
      // The table is ascending, so the order of the indices is the expected answer: 4 <=> 5 is
      // less, as beta.2 comes before beta.11.
      const auto want = i <=> j;
      EXPECT_TRUE(got == want) << kAscending[i] << " vs " << kAscending[j];
    }
  }
}

TEST(semver, build_metadata_is_ignored_and_numbers_compare_by_value) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering want;
  };
  // By text "10" would come before "2", and does so in the alphanumeric a10 and a9. In the last
  // row the first major number has one digit more, so it is greater although both are all nines.
  const Case cases[] = {
      {"1.0.0+a", "1.0.0+b", std::strong_ordering::equal},
      {"1.0.0-rc.1+x", "1.0.0-rc.1", std::strong_ordering::equal},
      {"1.0.0-1", "1.0.0-a", std::strong_ordering::less},  // numeric before alphanumeric
      {"1.0.0-2", "1.0.0-10", std::strong_ordering::less},
      {"1.0.0-a10", "1.0.0-a9", std::strong_ordering::less},  // alphanumeric by ASCII
      {"99999999999999999999.0.0", "9999999999999999999.0.0", std::strong_ordering::greater},
  };
  for (const Case& c : cases) {
    const auto a = parse_semver(c.a);
    const auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(compare_precedence(*a, *b) == c.want) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace vesk
