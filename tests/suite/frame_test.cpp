#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "suite/cases/common.h"
#include "suite/env_guard.h"
#include "suite/env_lock.h"
#include "suite/environment.h"
#include "tests/harness/watched_buffer.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace fs = std::filesystem;

namespace {

std::optional<std::string> variable(const char* name) {
  return suite::environment_variable(name);
}

// Stands for a value that is not valid Unicode text: bytes that are not
// UTF-8 on POSIX, an unpaired surrogate on Windows.
const std::string kNotUnicode = "/home/\xFF\xFE";

void put_not_unicode(const char* name) {
#if defined(_WIN32)
  const std::wstring wide(name, name + std::char_traits<char>::length(name));
  ::SetEnvironmentVariableW(wide.c_str(), L"/home/\xD800");
#else
  ::setenv(name, kNotUnicode.c_str(), 1);
#endif
}

void put(const char* name, const std::optional<std::string>& value) {
  if (value == kNotUnicode) {
    put_not_unicode(name);
  } else if (value) {
    ASSERT_TRUE(suite::set_environment_variable(name, *value).has_value()) << name;
  } else {
    ASSERT_TRUE(suite::remove_environment_variable(name).has_value()) << name;
  }
}

// Saves and restores one variable around a test, whatever the test does.
class Preserve {
 public:
  explicit Preserve(const char* name) : name_(name), saved_(variable(name)) {}
  ~Preserve() { put(name_, saved_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

struct RestoreCase {
  const char* what;
  const char* name;
  std::optional<std::string> before;
  std::optional<std::string_view> version;
  std::optional<std::string> during;
  std::optional<std::string> after;
};

class EnvGuardRestores : public testing::TestWithParam<RestoreCase> {};

TEST_P(EnvGuardRestores, PutsTheVariableBackAsItWas) {
  const auto& c = GetParam();
  Preserve home("KVR_HOME"), root("CLAUDE_PLUGIN_ROOT"), version("KVR_OVERRIDE_PKG_VERSION");
  put(c.name, c.before);
  {
    suite::EnvGuard guard("/sandbox/home", "/sandbox/root", c.version);
    EXPECT_EQ(variable("KVR_HOME"), std::optional<std::string>("/sandbox/home"));
    EXPECT_EQ(variable("CLAUDE_PLUGIN_ROOT"), std::optional<std::string>("/sandbox/root"));
    EXPECT_EQ(variable(c.name), c.during) << c.what;
  }
  EXPECT_EQ(variable(c.name), c.after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnvGuardRestores,
    testing::Values(
        RestoreCase{"unset stays unset", "KVR_HOME", std::nullopt, "1.10.10", "/sandbox/home",
                    std::nullopt},
        RestoreCase{"empty stays empty, not unset", "KVR_HOME", "", "1.10.10", "/sandbox/home", ""},
        RestoreCase{"set is restored", "CLAUDE_PLUGIN_ROOT", "/plugin", "1.10.10", "/sandbox/root",
                    "/plugin"},
        RestoreCase{"not Unicode is saved as absent", "KVR_HOME", kNotUnicode, "1.10.10",
                    "/sandbox/home", std::nullopt},
        RestoreCase{"override set", "KVR_OVERRIDE_PKG_VERSION", std::nullopt, "1.10.10", "1.10.10",
                    std::nullopt},
        RestoreCase{"override removed when no version, then back", "KVR_OVERRIDE_PKG_VERSION",
                    "9.9.9", std::nullopt, std::nullopt, "9.9.9"},
        RestoreCase{"override replaced, then back", "KVR_OVERRIDE_PKG_VERSION", "2.0.0", "1.10.10",
                    "1.10.10", "2.0.0"}));

TEST(EnvLock, UnwindingHolderMarksItAbandonedAndTheNextTakerGoesOn) {
  suite::EnvLock lock;
  { auto token = lock.take(); }
  EXPECT_FALSE(lock.abandoned());
  try {
    auto token = lock.take();
    throw std::runtime_error("case failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.abandoned());
  { auto token = lock.take(); }   // does not block
  EXPECT_TRUE(lock.abandoned());  // never cleared
}

TEST(EnvLock, TakenInsideAnUnwindingScopeIsNotAbandonedByAPassingHolder) {
  suite::EnvLock lock;
  struct TakesDuringUnwinding {
    suite::EnvLock& lock;
    ~TakesDuringUnwinding() { auto token = lock.take(); }
  };
  try {
    TakesDuringUnwinding later{lock};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.abandoned());
}

TEST(EnvLock, HoldersNeverOverlap) {
  suite::EnvLock lock;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto token = lock.take();
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --inside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
}

// A case queued behind a slow holder of ENV_LOCK has not started: it gets no
// slow-case line for the wait, while the holder gets its own.
harness_test::WatchedBuffer* report = nullptr;
harness_test::Latch* holder_has_lock = nullptr;
harness_test::Latch* queued_is_waiting = nullptr;
constexpr const char* kHolderLine = "test slow_holder has been running for over 60 seconds\n";

void slow_holder() {
  const auto token = suite::ENV_LOCK.take();
  holder_has_lock->count_down();
  queued_is_waiting->wait();
  // Counts from after the queued case started, so that a clock running
  // through the queued case's wait would pass the threshold first.
  harness::restart_case_clock();
  CHECK(report->wait_for(kHolderLine, 1, std::chrono::seconds(60)));
}
void queued() {
  holder_has_lock->wait();
  queued_is_waiting->count_down();
  const auto token = suite::ENV_LOCK.take();
}

const harness::Case kQueue[] = {
    {"slow_holder", false, harness::CaseKind::integration, {__FILE__, 1, 1, 1, 1}, slow_holder},
    {"queued", false, harness::CaseKind::integration, {__FILE__, 2, 1, 2, 1}, queued},
};

TEST(EnvLock, WaitingForItDoesNotCountAsRunning) {
  harness_test::WatchedBuffer buffer;
  harness_test::Latch has_lock(1), is_waiting(1);
  report = &buffer;
  holder_has_lock = &has_lock;
  queued_is_waiting = &is_waiting;
  const int status =
      harness_test::run_on_two_threads(buffer, kQueue, std::chrono::milliseconds(250));
  report = nullptr;

  const std::string text = buffer.text();
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(harness_test::count_of(text, kHolderLine), 1U) << text;
  EXPECT_EQ(text.find("test queued has been running"), std::string::npos) << text;
}

TEST(CaseFrame, FailingCaseReleasesGuardSandboxAndLockInOrder) {
  Preserve home("KVR_HOME"), root("CLAUDE_PLUGIN_ROOT"), version("KVR_OVERRIDE_PKG_VERSION");
  put("KVR_HOME", std::nullopt);
  put("CLAUDE_PLUGIN_ROOT", "/plugin");
  put("KVR_OVERRIDE_PKG_VERSION", "");
  fs::path sandbox;
  try {
    suite::cases::CaseFrame frame("1.10.10");
    sandbox = frame.home();
    EXPECT_EQ(variable("KVR_HOME"), std::optional<std::string>(suite::path_text(sandbox)));
    EXPECT_EQ(variable("KVR_OVERRIDE_PKG_VERSION"), std::optional<std::string>("1.10.10"));
    harness::fail("check failed in the middle");
  } catch (const harness::CheckFailure& failure) {
    EXPECT_EQ(failure.message, "check failed in the middle");
  }
  EXPECT_FALSE(sandbox.empty());
  EXPECT_FALSE(fs::exists(sandbox));
  EXPECT_EQ(variable("KVR_HOME"), std::nullopt);
  EXPECT_EQ(variable("CLAUDE_PLUGIN_ROOT"), std::optional<std::string>("/plugin"));
  EXPECT_EQ(variable("KVR_OVERRIDE_PKG_VERSION"), std::optional<std::string>(""));
  EXPECT_TRUE(suite::ENV_LOCK.abandoned());

  // The next case takes the lock and runs normally.
  suite::cases::CaseFrame next(std::nullopt);
  EXPECT_TRUE(fs::exists(next.home()));
  EXPECT_EQ(variable("KVR_OVERRIDE_PKG_VERSION"), std::nullopt);
}

}  // namespace
