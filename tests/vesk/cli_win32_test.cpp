// The Windows form of the Stop hook's writer that never closes: standard
// input on an anonymous pipe whose write end the test keeps open. (The
// suite's child runs always close the input, and there is no FIFO to redirect
// from as on POSIX.)

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vesk/process.h"
#include "tests/vesk/test_support.h"
#include "vesk/command_line.h"
#include "vesk/win32_support.h"

#ifndef VESK_BINARY
#error "VESK_BINARY must name the built vesk executable"
#endif

namespace vesk {
namespace {

using testing::TempHome;

struct HookRun {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// vesk hook-idle with `payload` on a pipe that stays open until it has ended;
// its outputs go to files in the home. Waits at most a minute, so that a
// hanging vesk fails the test instead of stalling it.
HookRun run_with_open_input(const TempHome& home, const std::string& payload) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
  Handle input(read_end);
  Handle writer(write_end);
  ::SetHandleInformation(writer.get(), HANDLE_FLAG_INHERIT, 0);
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(writer.get(), payload.data(), static_cast<DWORD>(payload.size()),
                          &written, nullptr));
  auto output_file = [&](const char* name) {
    return ::CreateFileW(to_utf16(home.at(name)).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  Handle out(output_file("out.txt"));
  Handle err(output_file("err.txt"));

  std::wstring env_block;
  for (const std::string& e :
       testing::clean_environment({"KVR_HOME=" + home.path(), "CLAUDE_PLUGIN_ROOT=" + home.path(),
                                   "KVR_OVERRIDE_PKG_VERSION=1.10.10"})) {
    env_block += to_utf16(e);
    env_block.push_back(L'\0');
  }
  env_block.push_back(L'\0');

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  EXPECT_TRUE(::InitializeProcThreadAttributeList(attributes, 1, 0, &size));
  HANDLE inherited[] = {input.get(), out.get(), err.get()};
  EXPECT_TRUE(::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                          inherited, sizeof inherited, nullptr, nullptr));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out.get();
  startup.StartupInfo.hStdError = err.get();
  startup.lpAttributeList = attributes;
  const std::wstring program = to_utf16(VESK_BINARY);
  std::wstring command_line = to_utf16(windows_command_line({"vesk", "hook-idle"}));
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                       env_block.data(), nullptr, &startup.StartupInfo, &process);
  ::DeleteProcThreadAttributeList(attributes);
  HookRun run;
  EXPECT_TRUE(started) << win32_error_text(::GetLastError());
  if (!started) return run;
  ::CloseHandle(process.hThread);
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0) << "vesk hangs";
  ::GetExitCodeProcess(process.hProcess, &run.exit_code);
  ::TerminateProcess(process.hProcess, 1);
  ::CloseHandle(process.hProcess);
  run.out = home.read("out.txt").value_or("");
  run.err = home.read("err.txt").value_or("");
  return run;
}

// A complete object is acted on without waiting for the end of input; an
// unfinished one is given up on after a bounded wait. Either way the run
// ends with 0 and prints nothing.
TEST(vesk_cli_win32, hook_idle_does_not_wait_for_a_writer_that_never_closes) {
  struct Case {
    std::string payload;
    long long rows;
  };
  const Case cases[] = {{R"({"session_id":"test-session"})", 1},
                        {R"({"session_id":"test-session")", 0}};
  for (const Case& c : cases) {
    TempHome home;
    home.lay_perch("test-vesk", "test-session");
    home.write("last-seen-version.json", R"({"version":"1.10.9"})");
    const HookRun r = run_with_open_input(home, c.payload);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testing::count_version_change_rows(home.at("veskery/test-vesk/spool.db")), c.rows)
        << c.payload;
    if (c.rows == 0) {
      EXPECT_NE(r.err.find("gave up"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace vesk
