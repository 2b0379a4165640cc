// Nothing lost: when the spool cannot be written the run stays quiet, says why
// in one line on standard error and leaves the sentinel alone, and the first
// run after the fault clears queues exactly one row.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "tests/reliability/checks.h"
#include "tests/reliability/home.h"
#include "tests/vesk/test_support.h"

namespace vesk_rel {
namespace {

constexpr const char* kSelf = "self";

// Holds a write lock on a spool from this process until released.
class SpoolLock {
 public:
  explicit SpoolLock(const fs::path& db_path) {
    if (sqlite3_open_v2(db_path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(
          fmt::format("cannot lock {}: {}", db_path.string(), sqlite3_errmsg(db_)));
    }
  }
  ~SpoolLock() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Sets up one fault before the run; the returned object clears it when destroyed.
using Injector = std::function<std::shared_ptr<void>(const Home&, Job&)>;

struct Fault {
  const char* name;
  bool spool_exists;  // an earlier upgrade has already created the spool (WAL mode)
  Injector inject;
};

// A failed case names its parameter, not a dump of the struct's bytes.
void PrintTo(const Fault& fault, std::ostream* os) {
  *os << fault.name;
}

void run_under(Job& job, std::initializer_list<std::string> wrapper_args) {
  std::vector<std::string> argv{fault_exec_binary()};
  argv.insert(argv.end(), wrapper_args);
  argv.emplace_back("--");
  argv.insert(argv.end(), job.argv.begin(), job.argv.end());
  job.argv = std::move(argv);
}

// Closes the perch directory to writing for the run. Root would pass over
// the mode bits, so a root run gives up the capabilities that let it.
std::shared_ptr<void> close_perch(const Home& h, Job& job) {
  const fs::path dir = h.perch_dir(kSelf);
  fs::permissions(dir, fs::perms(0555));
  if (::geteuid() == 0) run_under(job, {"--owner-permissions"});
  return {nullptr, [dir](void*) { fs::permissions(dir, fs::perms(0755)); }};
}

const Fault kFaults[] = {
    {"spool_is_a_directory", false,
     [](const Home& h, Job&) -> std::shared_ptr<void> {
       const fs::path db = h.perch_dir(kSelf) / "spool.db";
       fs::create_directory(db);
       return {nullptr, [db](void*) { fs::remove_all(db); }};
     }},
    {"spool_locked_beyond_busy_timeout", true,
     [](const Home& h, Job&) -> std::shared_ptr<void> {
       return std::make_shared<SpoolLock>(h.perch_dir(kSelf) / "spool.db");
     }},
    {"new_spool_locked_beyond_busy_timeout", false,
     [](const Home& h, Job&) -> std::shared_ptr<void> {
       return std::make_shared<SpoolLock>(h.perch_dir(kSelf) / "spool.db");
     }},
    {"disk_full", false,
     [](const Home&, Job& job) -> std::shared_ptr<void> {
       run_under(job, {"--fsize", "0"});
       return nullptr;
     }},
    {"disk_full_with_spool", true,
     [](const Home&, Job& job) -> std::shared_ptr<void> {
       run_under(job, {"--fsize", "0"});
       return nullptr;
     }},
    {"perch_read_only", false, close_perch},
    {"perch_read_only_tool_in_private_dir", false,
     [](const Home& h, Job& job) -> std::shared_ptr<void> {
       // The trial must not depend on where the build tree lies: here the
       // tool sits in a directory only its owner may enter, as in a clone
       // under a mode 0700 directory.
       auto tools = std::make_shared<Home>("vesk-tool-");
       const fs::path copy = tools->path() / "vesk";
       fs::copy_file(job.argv.front(), copy);
       job.argv.front() = copy.string();
       const auto reopen = close_perch(h, job);
       return {nullptr, [tools, reopen](void*) {}};
     }},
};

class NothingLost : public ::testing::TestWithParam<Fault> {};

TEST_P(NothingLost, FaultKeepsSentinelAndNextRunQueuesOneRow) {
  const Fault& fault = GetParam();
  const int repeats = trial_count("VESK_STRESS_FAULT_REPEATS", 1, 10);
  int injected = 0, survived = 0;
  for (int r = 0; r < repeats && !HasFailure(); ++r) {
    Home home;
    home.changelog();
    home.perch(kSelf, "s");
    if (fault.spool_exists) {
      home.sentinel("1.10.8");
      ASSERT_TRUE(quiet(run_one(home.hook_idle(payload_for("s"), kOld))));
      ASSERT_EQ(home.rows(kSelf), 1);
    }
    home.sentinel(kOld);
    const auto before = home.sentinel_bytes();
    const auto rows_before = home.rows(kSelf);

    Job job = home.hook_idle(payload_for("s"));
    {
      const auto cleared_on_exit = fault.inject(home, job);
      ++injected;
      const Outcome o = run_one(job);
      EXPECT_TRUE(quiet(o));
      EXPECT_EQ(line_count(o.err), 1) << "stderr: " << o.err;
      EXPECT_TRUE(vesk::testing::names_a_remedy(o.err)) << o.err;
      // The old version stays; the sentinel may have been given a token
      // before the queuing failed, and nothing else.
      const auto after = home.sentinel_bytes();
      if (after != before) {
        EXPECT_EQ(home.sentinel_version(), std::string(kOld)) << after.value_or("<unreadable>");
        EXPECT_NE(after.value_or("").find("\"token\":"), std::string::npos) << *after;
      }
    }
    // Read once the fault is gone: a held lock would stall the reader too.
    EXPECT_EQ(home.rows(kSelf), rows_before);
    const Outcome next = run_one(home.hook_idle(payload_for("s")));
    EXPECT_TRUE(quiet(next));
    EXPECT_EQ(home.rows(kSelf), rows_before + 1);
    EXPECT_EQ(home.sentinel_version(), std::string(kNew));
    EXPECT_EQ(home.spools_integrity(), "ok");
    survived += HasFailure() ? 0 : 1;
  }
  figures("nothing-lost {}: faults_injected={} survived={}", fault.name, injected, survived);
}

// A home this user may not write, though its lock file is there and the
// perch writable: no turn queues a row the sentinel could not then move on
// from, so none repeats it; the first turn once it is writable queues one.
TEST(ReadOnlyHome, QueuesNothingUntilWritableThenOnce) {
  struct Shape {
    const char* name;
    const char* sentinel;
  };
  const Shape shapes[] = {
      {"without a token", R"({"version":"1.10.9"})"},
      {"with a token", R"({"version":"1.10.9","token":"0123456789abcdef0123456789abcdef"})"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Home home;
    home.changelog();
    home.perch(kSelf, "s");
    home.write("last-seen-version.json", shape.sentinel);
    home.write("last-seen-version.lock", "");
    fs::permissions(home.path(), fs::perms(0555));
    for (int turn = 0; turn < 3; ++turn) {
      Job job = home.hook_idle(payload_for("s"));
      if (::geteuid() == 0) run_under(job, {"--owner-permissions"});
      const Outcome o = run_one(job);
      EXPECT_TRUE(quiet(o));
      EXPECT_EQ(line_count(o.err), 1) << "stderr: " << o.err;
      EXPECT_NE(o.err.find("set KVR_HOME to a writable directory"), std::string::npos) << o.err;
    }
    EXPECT_EQ(home.rows(kSelf), 0);
    EXPECT_EQ(home.sentinel_bytes(), std::string(shape.sentinel));
    fs::permissions(home.path(), fs::perms(0755));
    for (int turn = 0; turn < 2; ++turn) {
      EXPECT_TRUE(quiet(run_one(home.hook_idle(payload_for("s")))));
    }
    EXPECT_EQ(home.rows(kSelf), 1);
    EXPECT_EQ(home.sentinel_version(), std::string(kNew));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, NothingLost, ::testing::ValuesIn(kFaults),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vesk_rel
