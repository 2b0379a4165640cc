/*
 * Drives version_remind with a TempHome per test: malformed versions and unusable homes must give
 * a typed error, and a valid version must read back through read_sentinel.
 */
#include "vesk/version_remind.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/vesk/test_support.h"
#include "vesk/sentinel.h"

namespace vesk {
namespace {

using testing::TempHome;

TEST(version_remind, rejects_non_semver_without_touching_anything) {
  TempHome home;
  const std::string target = home.at("home");
  for (const char* bad : {"not-a-version", "v1.2.3", "1.2", "", "1.2.3\n$(touch x)"}) {
    const auto r = version_remind(target, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, RemindError::Kind::kNotSemver);
    EXPECT_NE(r.error().message.find("semver"), std::string::npos);
    // The last input holds a line break, so a message quoting it raw would span two lines.
    EXPECT_EQ(r.error().message.find('\n'), std::string::npos) << r.error().message;
  }
  EXPECT_NE(version_remind(target, "not-a-version").error().message.find("\"not-a-version\""),
            std::string::npos);
  // After six rejected calls the directory must still not exist.
  EXPECT_FALSE(home.exists("home"));
}

TEST(version_remind, records_any_valid_version_and_creates_the_home) {
  TempHome home;
  const std::string target = home.at("nested/home");
  ASSERT_TRUE(version_remind(target, "1.10.10"));
  // By number 9 is below 10, yet the later call must replace the record.
  ASSERT_TRUE(version_remind(target, "1.10.9"));  // older: a rollback
  const auto text = home.read("nested/home/last-seen-version.json");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("version":"1.10.9")"), std::string::npos) << *text;
  EXPECT_EQ(read_sentinel(target).version, "1.10.9");
}

TEST(version_remind, unwritable_home_is_an_error) {
  TempHome home;
  // A regular file as parent directory blocks creating the home, even for root.
  home.write("a-file", "");
  const auto r = version_remind(home.at("a-file/home"), "1.0.0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RemindError::Kind::kWriteFailed);
  EXPECT_NE(r.error().message.find("a-file"), std::string::npos);
  // An empty home path has its own kind, apart from a failed write.
  EXPECT_EQ(version_remind("", "1.0.0").error().kind, RemindError::Kind::kNoHome);
}

}  // namespace
}  // namespace vesk
