// What only the Windows side promises: names matched as Windows matches them,
// sharing modes, and command lines that split back into the same arguments.

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/vesk/test_support.h"
#include "vesk/command_line.h"
#include "vesk/context.h"
#include "vesk/detached.h"
#include "vesk/echo_commune.h"
#include "vesk/platform.h"
#include "vesk/win32_support.h"

namespace vesk {
namespace {

using testing::TempHome;

TEST(platform_win32, environment_names_match_without_regard_to_case) {
  EXPECT_TRUE(environment_names_equal("kvr_home", "KVR_HOME"));
  EXPECT_TRUE(environment_names_equal("Vesk_Echo_Commune", "VESK_ECHO_COMMUNE"));
  EXPECT_FALSE(environment_names_equal("KVR_HOMES", "KVR_HOME"));
  // Beyond ASCII the system's own case mapping decides.
  EXPECT_TRUE(environment_names_equal("\xC3\xA9T\xC3\xA9", "\xC3\x89T\xC3\x89"));  // été, ÉTÉ
  const char* const envp[] = {"kvr_home=C:\\lower", "Home=C:\\mixed", "vesk_echo_commune=1",
                              nullptr};
  const Environment env = capture_environment(envp);
  EXPECT_EQ(env.kvr_home, "C:\\lower");
  EXPECT_EQ(env.home, "C:\\mixed");
  EXPECT_EQ(env.echo_commune, "1");
}

TEST(platform_win32, both_slashes_separate) {
  EXPECT_TRUE(is_path_separator('\\'));
  EXPECT_TRUE(is_path_separator('/'));
  EXPECT_EQ(join_path("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(join_path("C:/a/", "b"), "C:/a/b");
  EXPECT_FALSE(is_valid_perch_id("..\\up"));
  EXPECT_FALSE(is_valid_perch_id("a\\b"));
}

TEST(platform_win32, command_lines_split_back_into_the_same_arguments) {
  const std::vector<std::string> argv = {"vesk",
                                         "plain",
                                         "",
                                         "with space",
                                         "quote\"inside",
                                         "back\\slash",
                                         "trailing\\",
                                         "space and trailing\\",
                                         "\\\\\"mixed\\\\",
                                         "\xE6\x97\xA5\xE6\x9C\xAC"};
  const std::wstring line = to_utf16(windows_command_line(argv));
  int argc = 0;
  wchar_t** split = ::CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  for (int i = 0; i < argc; ++i) back.push_back(to_utf8(split[i]));
  ::LocalFree(split);
  EXPECT_EQ(back, argv);
}

TEST(platform_win32, own_executable_is_the_running_exe) {
  const auto candidates = own_executable_candidates("vesk");
  ASSERT_FALSE(candidates.empty());
  EXPECT_TRUE(candidates.front().ends_with(".exe")) << candidates.front();
  EXPECT_TRUE(std::filesystem::is_regular_file(path_of_utf8(candidates.front())));
}

// Windows refuses a rename over a file that someone holds open (without
// FILE_SHARE_DELETE always, with it on many versions): the replacement
// retries until they let go, whichever sharing they asked for.
TEST(platform_win32, replace_waits_for_a_reader_to_let_go) {
  struct Case {
    const char* name;
    DWORD share;
  };
  const Case cases[] = {
      {"no delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"all sharing, as vesk reads", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const Case& c : cases) {
    TempHome home;
    home.write("target", "old");
    const HANDLE holder = ::CreateFileW(to_utf16(home.at("target")).c_str(), GENERIC_READ, c.share,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << c.name;
    std::thread release([holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::CloseHandle(holder);
    });
    const auto replaced = replace_file_atomically(home.path(), "target", "new");
    release.join();
    ASSERT_TRUE(replaced) << c.name << ": " << replaced.error();
    EXPECT_EQ(home.read("target"), "new") << c.name;
  }
}

// A file opened without any sharing is busy, not absent: a sentinel read as
// missing would be overwritten.
TEST(platform_win32, a_file_opened_without_sharing_reads_as_transient) {
  TempHome home;
  home.write("busy", "x");
  const HANDLE exclusive = ::CreateFileW(to_utf16(home.at("busy")).c_str(), GENERIC_READ, 0,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  const auto read = read_small_file(home.at("busy"));
  ::CloseHandle(exclusive);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ReadFailure::kTransient);
}

// A probe gives the system's own error: a file held without sharing is busy,
// which the next turn may find free, not a denial with a chmod for remedy.
TEST(platform_win32, a_probe_tells_a_busy_file_from_a_denied_one) {
  TempHome home;
  home.write("busy", "x");
  const HANDLE exclusive = ::CreateFileW(to_utf16(home.at("busy")).c_str(), GENERIC_READ, 0,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  const auto busy = probe_open_or_create(home.at("busy"));
  ::CloseHandle(exclusive);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().reason, WriteRefusal::Reason::kOther) << busy.error().message;
  EXPECT_TRUE(probe_open_or_create(home.at("busy"))) << "free again once the holder lets go";
}

}  // namespace
}  // namespace vesk
