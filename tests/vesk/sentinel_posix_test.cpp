// The sentinel's POSIX-only cases: FIFOs, symbolic links and descriptor
// limits. Windows has no FIFOs in the file system and no descriptor limit to
// lower, and a symbolic link there needs a privilege that tests cannot count on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/vesk/test_support.h"
#include "vesk/sentinel.h"

namespace vesk {
namespace {

using Kind = SentinelState::Kind;
using testing::TempHome;

TEST(sentinel, fifo_and_symbolic_link) {
  TempHome home;
  // A FIFO must neither block the read nor count as a version: a non-file,
  // kept as a directory is. With a writer holding it open too.
  ASSERT_EQ(::mkfifo(home.at(kSentinelFileName).c_str(), 0600), 0);
  SentinelState fifo = read_sentinel(home.path());
  EXPECT_EQ(fifo.kind, Kind::kUnreadable);
  EXPECT_EQ(fifo.failure, ReadFailure::kNotAFile);
  const int writer = ::open(home.at(kSentinelFileName).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, R"({"version":"1.2.3"})", 19), 19);
  fifo = read_sentinel(home.path());
  ::close(writer);
  EXPECT_EQ(fifo.kind, Kind::kUnreadable);
  std::filesystem::remove(home.at(kSentinelFileName));

  // A loop of links is damage, which the first write replaces.
  std::filesystem::create_symlink(home.at("loop-b"), home.at("loop-a"));
  std::filesystem::create_symlink(home.at("loop-a"), home.at("loop-b"));
  std::filesystem::create_symlink(home.at("loop-a"), home.at(kSentinelFileName));
  const SentinelState loop = read_sentinel(home.path());
  EXPECT_EQ(loop.kind, Kind::kMalformed);
  EXPECT_EQ(loop.failure, ReadFailure::kLinkLoop);
  ASSERT_TRUE(write_sentinel(home.path(), "1.10.10"));
  EXPECT_EQ(read_sentinel(home.path()).version, "1.10.10");
  EXPECT_TRUE(std::filesystem::is_symlink(home.at("loop-a")));
  std::filesystem::remove(home.at(kSentinelFileName));

  home.write("elsewhere.json", R"({"version":"1.2.3"})");
  std::filesystem::create_symlink(home.at("elsewhere.json"), home.at(kSentinelFileName));
  EXPECT_EQ(read_sentinel(home.path()).version, "1.2.3");
  // A link to nothing is no sentinel at all: the first write replaces it.
  std::filesystem::remove(home.at("elsewhere.json"));
  EXPECT_EQ(read_sentinel(home.path()).kind, Kind::kMissing);
}

// Out of descriptors says nothing about the sentinel: it must not read as a
// first install, which would overwrite a pending upgrade.
TEST(sentinel, failing_to_open_for_lack_of_descriptors_is_not_a_missing_file) {
  TempHome home;
  home.write(kSentinelFileName, R"({"version":"1.0.0"})");
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const SentinelState s = read_sentinel(home.path());
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(s.kind, Kind::kUnreadable);
  EXPECT_EQ(s.failure, ReadFailure::kTransient);
}

TEST(sentinel, write_replaces_a_symlink_not_its_target) {
  TempHome home;
  home.write("target.json", R"({"version":"1.0.0"})");
  std::filesystem::create_symlink(home.at("target.json"), home.at(kSentinelFileName));
  ASSERT_TRUE(write_sentinel(home.path(), "2.0.0"));
  EXPECT_EQ(home.read("target.json"), R"({"version":"1.0.0"})");
  EXPECT_FALSE(std::filesystem::is_symlink(home.at(kSentinelFileName)));
}

}  // namespace
}  // namespace vesk
