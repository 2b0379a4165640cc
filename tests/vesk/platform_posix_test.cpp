// What only the POSIX side promises.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/vesk/test_support.h"
#include "vesk/context.h"
#include "vesk/platform.h"

namespace vesk {
namespace {

using testing::TempHome;

TEST(platform_posix, environment_names_are_case_sensitive) {
  EXPECT_TRUE(environment_names_equal("KVR_HOME", "KVR_HOME"));
  EXPECT_FALSE(environment_names_equal("kvr_home", "KVR_HOME"));
  const char* const envp[] = {"kvr_home=/lower", "Home=/mixed", nullptr};
  const Environment env = capture_environment(envp);
  EXPECT_FALSE(env.kvr_home);
  EXPECT_FALSE(env.home);
}

// A reader that has the file open, as another hook run may, neither blocks
// the replacement nor sees a mix: it keeps the old content, a new open the
// new. (Windows refuses to rename over an open file; the replacement waits
// there instead, see platform_win32_test.cpp.)
TEST(platform_posix, replace_over_a_file_held_open_by_a_reader) {
  TempHome home;
  home.write("target", "old content");
  InputFile held(home.at("target"));
  ASSERT_TRUE(held.is_open());
  ASSERT_TRUE(replace_file_atomically(home.path(), "target", "new"));
  EXPECT_EQ(home.read("target"), "new");
  char buf[64];
  const size_t n = held.read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "old content");
}

// A writer may shorten a mapped file at any moment: what it cut off reads as
// zeros, the rest as it was, and nothing faults.
TEST(platform_posix, a_mapped_file_cut_short_reads_zeros_past_the_cut) {
  TempHome home;
  const std::string text(1 << 20, 'x');
  home.write("big", text);
  InputFile file(home.at("big"));
  const auto view = file.map_whole(1, 1ULL << 30);
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->size(), text.size());
  EXPECT_EQ(view->substr(0, 4), "xxxx");
  ASSERT_EQ(::truncate(home.at("big").c_str(), 100), 0);
  EXPECT_EQ((*view)[99], 'x');
  EXPECT_EQ((*view)[view->size() - 1], '\0');
  EXPECT_EQ((*view)[5000], '\0');
  // One mapping at a time: a second file is read instead.
  home.write("other", text);
  InputFile other(home.at("other"));
  EXPECT_FALSE(other.map_whole(1, 1ULL << 30).has_value());
}

TEST(platform_posix, only_regular_files_of_the_size_asked_are_mapped) {
  TempHome home;
  home.write("small", "0123456789");
  EXPECT_FALSE(InputFile(home.at("small")).map_whole(11, 100).has_value());
  EXPECT_EQ(InputFile(home.at("small")).map_whole(10, 100), "0123456789");
  EXPECT_EQ(InputFile(home.at("small")).map_whole(1, 4), "0123");
  home.write("empty", "");
  EXPECT_FALSE(InputFile(home.at("empty")).map_whole(0, 100).has_value());
  ASSERT_EQ(::mkfifo(home.at("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(InputFile(home.at("fifo")).map_whole(0, 100).has_value());
  home.mkdir("dir");
  EXPECT_FALSE(InputFile(home.at("dir")).map_whole(0, 100).has_value());
}

TEST(platform_posix, only_the_slash_separates) {
  EXPECT_TRUE(is_path_separator('/'));
  EXPECT_FALSE(is_path_separator('\\'));
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a/", "b"), "a/b");
}

}  // namespace
}  // namespace vesk
