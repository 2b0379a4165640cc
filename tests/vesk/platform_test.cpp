// The platform layer as the rest of vesk sees it, on every platform.

#include "vesk/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/vesk/test_support.h"
#include "vesk/sentinel.h"

namespace vesk {
namespace {

using testing::TempHome;

// Letters from three scripts and one outside the Basic Multilingual Plane:
// UTF-16 surrogate pairs on Windows.
constexpr std::string_view kNonAscii = "h\xC3\xB6me-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80";

// The non-ASCII name stands twice in the paths, above and below veskery, so a conversion that
// handles just the last component fails as well.
TEST(platform, non_ascii_paths_round_trip_through_every_file_operation) {
  TempHome home;
  const std::string dir = join_path(join_path(home.path(), kNonAscii), "veskery");
  ASSERT_TRUE(make_directories(join_path(dir, kNonAscii)));
  EXPECT_TRUE(is_directory(join_path(dir, kNonAscii)));
  // Asks the standard library too: make_directories and is_directory would still agree with each
  // other if both garbled the name in the same way.
  EXPECT_TRUE(std::filesystem::is_directory(path_of_utf8(join_path(dir, kNonAscii))));

  ASSERT_TRUE(replace_file_atomically(join_path(dir, kNonAscii), "info.json", "{}"));
  EXPECT_EQ(read_small_file(join_path(join_path(dir, kNonAscii), "info.json")), "{}");
  ASSERT_TRUE(touch_file(join_path(join_path(dir, kNonAscii), "ready")));
  EXPECT_FALSE(nothing_at(join_path(join_path(dir, kNonAscii), "ready")));

  // The listing has to give the name back as the same UTF-8 bytes, and that name then serves as a
  // key for read_file and is_regular_file.
  DirectoryReader listing(dir);
  const auto entry = listing.next_directory();
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, kNonAscii);
  // An own copy, so that the later calls on the reader do not depend on how long the entry's text
  // stays valid.
  const std::string name(*entry);
  EXPECT_EQ(listing.read_file(name, "info.json"), "{}");
  EXPECT_TRUE(listing.is_regular_file(name, "ready"));
  EXPECT_FALSE(listing.next_directory());

  // The directory above veskery, which make_directories created on its way down; write_sentinel
  // fails when its home is missing.
  const std::string sentinel_home = join_path(home.path(), kNonAscii);
  ASSERT_TRUE(write_sentinel(sentinel_home, "1.10.10"));
  EXPECT_EQ(read_sentinel(sentinel_home).version, "1.10.10");
  EXPECT_TRUE(lock_file_exclusive(join_path(sentinel_home, kSentinelLockFileName), 1000));
}

TEST(platform, read_failures_are_told_apart) {
  TempHome home;
  home.mkdir("dir");
  home.write("big", std::string(100, 'x'));
  EXPECT_EQ(read_small_file(home.at("missing")).error(), ReadFailure::kNotFound);
  // A missing parent directory counts as not found too, although Windows has a separate error code
  // for it.
  EXPECT_EQ(read_small_file(home.at("missing-dir/file")).error(), ReadFailure::kNotFound);
  EXPECT_EQ(read_small_file(home.at("dir")).error(), ReadFailure::kNotAFile);
  // The limit is inclusive: 100 bytes are too many for a limit of 99 and are read whole with a
  // limit of 100.
  EXPECT_EQ(read_small_file(home.at("big"), {.limit = 99}).error(), ReadFailure::kTooLarge);
  EXPECT_EQ(read_small_file(home.at("big"), {.limit = 100}), std::string(100, 'x'));
  EXPECT_TRUE(nothing_at(home.at("missing")));
  EXPECT_FALSE(nothing_at(home.at("dir")));
}

TEST(platform, lock_waits_are_bounded_and_the_lock_is_freed_on_release) {
  TempHome home;
  const std::string path = home.at("sidecar.lock");
  auto first = lock_file_exclusive(path, 1000);
  ASSERT_TRUE(first) << first.error();
  // Held by another open of the same file: the second waits, then gives up.
  const auto second = lock_file_exclusive(path, 50);
  // Both opens are in one process, so the lock has to belong to the open file: one owned by the
  // process, such as a POSIX fcntl record lock, would be granted here.
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("still held"), std::string::npos) << second.error();
  *first = FileLock();  // released
  EXPECT_TRUE(lock_file_exclusive(path, 1000));
}

TEST(platform, leftovers_with_the_prefix_go_and_nothing_else) {
  TempHome home;
  const std::string prefix = temporary_name_prefix("last-seen-version.json");
  home.write(prefix + "abc", "");
  // SQLite names its write-ahead log by adding "-wal" to the database's name, so companions of a
  // temporary database must match the prefix as well.
  home.write(prefix + "def-wal", "");
  home.write("last-seen-version.json", "{}");
  home.write("other", "");
  remove_leftovers(home.path(), prefix);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(path_of_utf8(home.path()))) {
    left.insert(utf8_of_path(e.path().filename()));
  }
  EXPECT_EQ(left, (std::set<std::string>{"last-seen-version.json", "other"}));
}

TEST(platform, install_without_replacing_never_replaces) {
  TempHome home;
  home.write("a", "first");
  home.write("b", "second");
  // Compared with false, not negated: the result must hold a value that says the target existed,
  // and an error would not compare equal.
  EXPECT_EQ(install_without_replacing(home.at("b"), home.at("a")), false);
  EXPECT_EQ(home.read("a"), "first");
  EXPECT_EQ(home.read("b"), "second");
  EXPECT_EQ(install_without_replacing(home.at("b"), home.at("c")), true);
  EXPECT_EQ(home.read("c"), "second");
  EXPECT_FALSE(home.exists("b"));
  EXPECT_TRUE(sync_directory(home.path()));
}

TEST(platform, random_tokens_are_hex_and_differ) {
  const std::string a = random_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  // Two calls in one process must differ, so a token fixed at startup would fail.
  EXPECT_NE(a, random_token());
}

}  // namespace
}  // namespace vesk
