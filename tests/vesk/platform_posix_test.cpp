// What only the POSIX side promises.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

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

// Only a regular file's bytes are content: a FIFO read without a writer
// would pass for an empty file, a device for anything at all. A loop of links
// is told apart from a file that cannot be read.
TEST(platform_posix, small_file_reads_only_regular_files) {
  TempHome home;
  ASSERT_EQ(::mkfifo(home.at("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(home.at("loop-b"), home.at("loop-a"));
  std::filesystem::create_symlink(home.at("loop-a"), home.at("loop-b"));
  std::filesystem::create_symlink("/dev/null", home.at("null"));
  home.write("file", "x");
  std::filesystem::create_symlink(home.at("file"), home.at("link"));
  const struct {
    const char* name;
    std::optional<ReadFailure> failure;
  } cases[] = {
      {"fifo", ReadFailure::kNotAFile},
      {"null", ReadFailure::kNotAFile},
      {"loop-a", ReadFailure::kLinkLoop},
      {"link", std::nullopt},
      {"file", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = read_small_file(home.at(c.name));
    EXPECT_EQ(read ? std::nullopt : std::optional(read.error()), c.failure) << c.name;
  }
}

TEST(platform_posix, write_checks_write_nothing) {
  TempHome home;
  home.write("file", "x");
  const auto before = std::filesystem::last_write_time(home.path());
  EXPECT_TRUE(may_change_directory(home.path()));
  EXPECT_TRUE(may_write_file(home.at("file")));
  EXPECT_FALSE(may_change_directory(home.at("missing")));
  EXPECT_FALSE(may_write_file(home.at("missing")));
  EXPECT_FALSE(home.exists("missing"));
  EXPECT_EQ(std::filesystem::last_write_time(home.path()), before);
}

TEST(platform_posix, only_the_slash_separates) {
  EXPECT_TRUE(is_path_separator('/'));
  EXPECT_FALSE(is_path_separator('\\'));
  EXPECT_EQ(join_path("a", "b"), "a/b");
  EXPECT_EQ(join_path("a/", "b"), "a/b");
}

// A socket and a directory read as "not a file", however the system refuses
// them: open() of a socket fails with ENXIO on Linux and EOPNOTSUPP on macOS;
// a directory opens and then fails to read.
TEST(platform_posix, what_is_no_regular_file_reads_as_not_a_file) {
  TempHome home;
  home.mkdir("dir");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = home.at("socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path) << socket_path;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  for (const char* name : {"dir", "socket"}) {
    const auto read = read_small_file(home.at(name));
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error(), ReadFailure::kNotAFile) << name;
  }
  ::close(sock);
}

// A probe answers as its write then does: asked first, then the write made,
// in each layout; the refusal's text is the write's own. As root the mode
// bits pass for both.
TEST(platform_posix, each_probe_answers_as_its_write_then_does) {
  namespace fs = std::filesystem;
  using Reason = WriteRefusal::Reason;
  const struct {
    const char* name;
    std::function<void(const TempHome&)> lay;
    const char* target;             // in the home
    std::optional<Reason> refused;  // nothing: the write succeeds
  } cases[] = {
      {"an existing directory", [](const TempHome& h) { h.mkdir("d"); }, "d", std::nullopt},
      {"three levels to make", [](const TempHome&) {}, "a/b/c", std::nullopt},
      {"a file where a parent must be", [](const TempHome& h) { h.write("f", ""); }, "f/kvr",
       Reason::kInTheWay},
      {"a file at the path", [](const TempHome& h) { h.write("f", ""); }, "f", Reason::kInTheWay},
      {"a dangling link among the parents",
       [](const TempHome& h) { fs::create_symlink(h.at("gone"), h.at("link")); }, "link/kvr",
       Reason::kInTheWay},
      {"a link to a directory among the parents",
       [](const TempHome& h) {
         h.mkdir("real");
         fs::create_symlink(h.at("real"), h.at("link"));
       },
       "link/kvr/deeper", std::nullopt},
      {"a parent of mode 0555",
       [](const TempHome& h) {
         h.mkdir("closed");
         fs::permissions(h.at("closed"), fs::perms(0555));
       },
       "closed/kvr", ::geteuid() == 0 ? std::nullopt : std::optional(Reason::kDenied)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.lay(home);
    const std::string target = home.at(c.target);
    const auto probed = probe_make_directories(target);
    const auto made = make_directories(target);
    if (home.exists("closed")) fs::permissions(home.at("closed"), fs::perms::owner_all);
    ASSERT_EQ(probed.has_value(), made.has_value()) << (made ? "" : made.error());
    EXPECT_EQ(probed.has_value(), !c.refused);
    if (!probed) {
      EXPECT_EQ(probed.error().message, made.error());
      EXPECT_EQ(probed.error().reason, *c.refused);
    }
  }
}

}  // namespace
}  // namespace vesk
