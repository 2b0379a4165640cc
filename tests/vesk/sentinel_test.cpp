#include "vesk/sentinel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/vesk/test_support.h"

namespace vesk {
namespace {

using Kind = SentinelState::Kind;
using testing::TempHome;

TEST(sentinel, parse_states) {
  struct Case {
    const char* text;
    Kind kind;
    const char* version;
    const char* token;
  };
  const Case cases[] = {
      {"", Kind::kMalformed, "", ""},
      {"not-json-at-all-just-garbage", Kind::kMalformed, "", ""},
      {"{}", Kind::kMalformed, "", ""},
      {R"({"version":1})", Kind::kMalformed, "", ""},
      {R"({"version":null})", Kind::kMalformed, "", ""},
      {R"x({"version":"$(echo pwned)"})x", Kind::kMalformed, "", ""},
      {R"({"version":"`touch x`"})", Kind::kMalformed, "", ""},
      {R"({"version":"v1.10.9"})", Kind::kMalformed, "", ""},
      {R"(["1.10.9"])", Kind::kMalformed, "", ""},
      {R"({"version":"1.10.9"})", Kind::kValid, "1.10.9", ""},
      {R"({"version":"1.10.9","token":"abc"})", Kind::kValid, "1.10.9", "abc"},
      {R"({"version":"1.10.9","token":5})", Kind::kValid, "1.10.9", ""},
      {"{\"version\" : \"2.0.0-rc.1\"}\n", Kind::kValid, "2.0.0-rc.1", ""},
  };
  for (const Case& c : cases) {
    const SentinelState s = parse_sentinel(c.text);
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.version, c.version) << c.text;
    EXPECT_EQ(s.token, c.token) << c.text;
  }
}

TEST(sentinel, written_form_is_compact_and_round_trips) {
  const std::string text = format_sentinel("1.10.9", "0123abcd");
  EXPECT_EQ(text, R"({"version":"1.10.9","token":"0123abcd"})");
  const SentinelState back = parse_sentinel(text);
  EXPECT_EQ(back.version, "1.10.9");
  EXPECT_EQ(back.token, "0123abcd");
}

// Only "nothing there" and damage count as a first install. Anything else
// that stands at the sentinel's path and whose content cannot be seen may
// hide a pending upgrade, so it reads as unreadable, with the reason; mode 000
// is in status_test.cpp, where a root run can give up its capabilities. A file
// larger than any sentinel vesk writes is damage: keeping it would keep every
// later announcement away.
TEST(sentinel, read_file_states) {
  TempHome home;
  EXPECT_EQ(read_sentinel(home.path()).kind, Kind::kMissing);
  EXPECT_EQ(read_sentinel(home.at("no-such-home")).kind, Kind::kMissing);

  home.mkdir(std::string(kSentinelFileName));
  SentinelState s = read_sentinel(home.path());
  EXPECT_EQ(s.kind, Kind::kUnreadable);
  EXPECT_EQ(s.failure, ReadFailure::kNotAFile);
  EXPECT_EQ(unreadable_reason(s.failure), "not a regular file");
  std::filesystem::remove(home.at(kSentinelFileName));

  home.write(kSentinelFileName, std::string(100 * 1024, ' ') + R"({"version":"1.0.0"})");
  s = read_sentinel(home.path());
  EXPECT_EQ(s.kind, Kind::kMalformed);
  EXPECT_EQ(s.failure, ReadFailure::kTooLarge);

  // The limit itself is still a sentinel's size.
  home.write(kSentinelFileName, R"({"version":"1.0.0"})" + std::string(64 * 1024 - 19, ' '));
  EXPECT_EQ(read_sentinel(home.path()).version, "1.0.0");
}

TEST(sentinel, write_replaces_atomically_and_leaves_no_temporary_file) {
  TempHome home;
  home.write(kSentinelFileName, R"({"version":"1.0.0"})");
  ASSERT_TRUE(write_sentinel(home.path(), "1.10.10"));
  const SentinelState s = read_sentinel(home.path());
  EXPECT_EQ(s.version, "1.10.10");
  EXPECT_EQ(s.token.size(), 32u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // Each write carries a new token, so a rollback is told apart from the
  // sentinel it replaced.
  ASSERT_TRUE(write_sentinel(home.path(), "1.10.10"));
  EXPECT_NE(read_sentinel(home.path()).token, s.token);
}

TEST(sentinel, write_failures_are_reported_not_thrown) {
  TempHome home;
  const auto missing = write_sentinel(home.at("no-such-dir"), "1.0.0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no-such-dir"), std::string::npos);

  home.mkdir(std::string(kSentinelFileName) + "/inside");
  EXPECT_FALSE(write_sentinel(home.path(), "1.0.0"));
  // The failed attempt's temporary file is gone again.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vesk
