#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "suite/driver/text.h"
#include "suite/environment.h"
#include "suite/fixtures/files.h"
#include "suite/fixtures/perch.h"
#include "suite/fixtures/sandbox.h"
#include "suite/fixtures/sentinel.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>

#include "tests/suite/guarded_fifo.h"
#endif

namespace fs = std::filesystem;

namespace {

std::string content(const fs::path& path) {
  return suite::read_file(path).value_or("<missing>");
}

class Fixtures : public testing::Test {
 protected:
  suite::SandboxHome sandbox_ = suite::SandboxHome::create().value();
  const fs::path& home() const { return sandbox_.path(); }
};

TEST(SandboxHome, IsNewPrivateAndRemovedWithEverythingInIt) {
  fs::path kept;
  {
    auto sandbox = suite::SandboxHome::create();
    ASSERT_TRUE(sandbox.has_value()) << sandbox.error();
    kept = sandbox->path();
    const std::string name = kept.filename().string();
    ASSERT_EQ(name.size(), 10u);
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_TRUE(fs::is_empty(kept));
#if !defined(_WIN32)
    // Windows has no mode bits; the user's own temporary directory keeps
    // others out there.
    struct stat attributes {};
    ASSERT_EQ(::stat(kept.c_str(), &attributes), 0);
    EXPECT_EQ(attributes.st_mode & 0777, 0700u);
#endif

    auto other = suite::SandboxHome::create();
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->path(), kept);

    ASSERT_TRUE(suite::make_perch(kept, "test-vesk").has_value());
    ASSERT_TRUE(suite::write_changelog(kept).has_value());
  }
  EXPECT_FALSE(fs::exists(kept));
}

// The variable that names the system's temporary directory.
#if defined(_WIN32)
constexpr const char* kTemporaryVariable = "TMP";
#else
constexpr const char* kTemporaryVariable = "TMPDIR";
#endif

TEST(SandboxHome, HonoursTheTemporaryDirectoryVariable) {
  auto outer = suite::SandboxHome::create().value();
  const auto previous = suite::environment_variable(kTemporaryVariable);
  ASSERT_TRUE(suite::set_environment_variable(kTemporaryVariable, suite::path_text(outer.path()))
                  .has_value());
  auto inner = suite::SandboxHome::create();
  previous ? (void)suite::set_environment_variable(kTemporaryVariable, *previous)
           : (void)suite::remove_environment_variable(kTemporaryVariable);
  ASSERT_TRUE(inner.has_value()) << inner.error();
  EXPECT_EQ(inner->path().parent_path(), outer.path());
}

TEST_F(Fixtures, SentinelIsCompactWithoutLineEnd) {
  ASSERT_TRUE(suite::write_sentinel(home(), "1.10.9").has_value());
  EXPECT_EQ(content(suite::sentinel_path(home())), R"({"version":"1.10.9"})");
  EXPECT_EQ(fs::file_size(suite::sentinel_path(home())), 20u);

  ASSERT_TRUE(suite::write_sentinel(home(), "1.10.10").has_value());  // truncates
  EXPECT_EQ(content(suite::sentinel_path(home())), R"({"version":"1.10.10"})");
  EXPECT_EQ(fs::file_size(suite::sentinel_path(home())), 21u);
}

TEST_F(Fixtures, RawSentinelIsStoredUnchanged) {
  ASSERT_TRUE(suite::write_sentinel_raw(home(), "not-json-at-all-just-garbage").has_value());
  EXPECT_EQ(content(suite::sentinel_path(home())), "not-json-at-all-just-garbage");
}

TEST_F(Fixtures, ReadSentinelTellsMissingFromEmptyFromInvalid) {
  EXPECT_EQ(suite::read_sentinel(home()), std::nullopt);

  ASSERT_TRUE(suite::write_sentinel_raw(home(), "").has_value());
  EXPECT_EQ(suite::read_sentinel(home()), std::optional<std::string>(""));

  ASSERT_TRUE(suite::write_sentinel_raw(home(), "{\"version\":\"\xFF\"}").has_value());
  EXPECT_EQ(suite::read_sentinel(home()), std::nullopt);

  ASSERT_TRUE(suite::write_sentinel(home(), "1.10.9").has_value());
  EXPECT_EQ(suite::read_sentinel(home()), std::optional<std::string>(R"({"version":"1.10.9"})"));
}

// Only a regular file is read: a FIFO or a pipe would block for ever, a
// device may never end, and they count as unreadable, as a directory does.
TEST_F(Fixtures, ReadFileTakesNothingButARegularFile) {
  fs::create_directory(home() / "directory");
  EXPECT_EQ(suite::read_file(home() / "directory"), std::nullopt);

#if defined(_WIN32)
  EXPECT_EQ(suite::read_file(R"(\\.\NUL)"), std::nullopt) << "the null device";

  // A pipe whose server never writes: a read would wait for ever.
  const std::wstring pipe =
      L"\\\\.\\pipe\\vesk-read-file-" + std::to_wstring(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
  EXPECT_EQ(suite::read_file(fs::path(pipe)), std::nullopt) << "a named pipe";
  ::CloseHandle(server);
#else
  const suite_test::GuardedFifo fifo(home() / "fifo", std::chrono::seconds(5));
  EXPECT_EQ(suite::read_file(fifo.path()), std::nullopt);
  EXPECT_FALSE(fifo.freed_a_reader()) << "read_file waited on a FIFO";

  fs::create_symlink("/dev/null", home() / "device");
  EXPECT_EQ(suite::read_file(home() / "device"), std::nullopt) << "a link to /dev/null";

  // A symbolic link to a regular file is read through.
  ASSERT_TRUE(suite::write_sentinel(home(), "1.10.9").has_value());
  fs::create_symlink(suite::sentinel_path(home()), home() / "link");
  EXPECT_EQ(suite::read_file(home() / "link"),
            std::optional<std::string>(R"({"version":"1.10.9"})"));
#endif
}

TEST_F(Fixtures, WritingIntoAMissingHomeFailsNamingThePath) {
  const auto missing = home() / "gone";
  auto written = suite::write_sentinel(missing, "1.10.9");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find(suite::path_text(missing / "last-seen-version.json")),
            std::string::npos)
      << written.error();
#if defined(_WIN32)
  constexpr const char* kNoSuchPath = "(os error 3)";  // ERROR_PATH_NOT_FOUND
#else
  constexpr const char* kNoSuchPath = "No such file or directory";
#endif
  EXPECT_NE(written.error().find(kNoSuchPath), std::string::npos) << written.error();
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Fixtures, ChangelogIsTheSixEntryText) {
  ASSERT_TRUE(suite::write_changelog(home()).has_value());
  const std::string text = content(home() / "CHANGELOG.md");
  EXPECT_EQ(text.size(), 312u);
  EXPECT_TRUE(
      text.starts_with("# Changelog\n\n## [1.10.10] - 2026-05-16\n\n"
                       "- Multi-step test entry for 1.10.10.\n\n## [1.10.9] - 2026-05-15\n"));
  EXPECT_TRUE(text.ends_with("\n\n## [1.10.5] - 2026-05-11\n\n- Entry for 1.10.5.\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  EXPECT_EQ(text.find("\r"), std::string::npos);
  EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
}

std::string descriptor(std::string_view id, std::string_view mode, std::string_view session,
                       std::string_view state) {
  const auto pid = suite::current_process_id();
  return fmt::format(
      R"({{"vesk_id":"{}","started":"2026-05-17 00:00:00 PDT","pid":{},"parent_pid":{},"mode":"{}","session_id":"{}","state":"{}","project_history":[]}})",
      id, pid, pid, mode, session, state);
}

TEST_F(Fixtures, PerchHasEmptyReadyAndExactDescriptor) {
  ASSERT_FALSE(fs::exists(home() / "veskery"));
  ASSERT_TRUE(suite::make_perch(home(), "test-vesk").has_value());
  const auto perch = home() / "veskery" / "test-vesk";
  EXPECT_EQ(fs::file_size(perch / "ready"), 0u);
  EXPECT_EQ(content(perch / "info.json"),
            descriptor("test-vesk", "listen", "test-session", "listener"));
  EXPECT_FALSE(fs::exists(perch / "spool.db"));

  // Laying it again is no error and leaves the same files.
  ASSERT_TRUE(suite::write_file(perch / "ready", "stale").has_value());
  ASSERT_TRUE(suite::make_perch(home(), "test-vesk").has_value());
  EXPECT_EQ(fs::file_size(perch / "ready"), 0u);
  EXPECT_EQ(content(perch / "info.json"),
            descriptor("test-vesk", "listen", "test-session", "listener"));
}

TEST_F(Fixtures, LivePerchLaysThePairAndNothingElse) {
  ASSERT_TRUE(suite::make_live_perch(home(), "test-live").has_value());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home() / "veskery")) {
    names.push_back(entry.path().filename().string());
    std::vector<std::string> files;
    for (const auto& file : fs::directory_iterator(entry.path())) {
      files.push_back(file.path().filename().string());
    }
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<std::string>{"info.json", "ready"})) << entry.path();
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"test-live", "test-live-psyche"}));
  EXPECT_EQ(content(home() / "veskery/test-live/info.json"),
            descriptor("test-live", "live", "test-session-live", "live"));
  EXPECT_EQ(content(home() / "veskery/test-live-psyche/info.json"),
            descriptor("test-live-psyche", "psyche", "test-session-psyche", "psyche"));
}

TEST_F(Fixtures, PerchInAFileFailsWithTheError) {
  ASSERT_TRUE(suite::write_file(home() / "veskery", "not a directory").has_value());
  auto laid = suite::make_perch(home(), "test-vesk");
  ASSERT_FALSE(laid.has_value());
  EXPECT_NE(laid.error().find("veskery"), std::string::npos) << laid.error();
}

}  // namespace
