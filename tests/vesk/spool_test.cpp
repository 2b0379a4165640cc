#include "vesk/spool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/vesk/test_support.h"

namespace vesk {
namespace {

using testing::TempHome;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.mkdir("perch"); }
  std::string dir() const { return home_.at("perch"); }
  std::string db() const { return home_.at("perch/spool.db"); }
  static VersionChangeMessage message(std::string token = "tok") {
    return {"the block", "1.10.9", "1.10.10", std::move(token)};
  }
  std::string query_text(const char* sql) const {
    sqlite3* handle = nullptr;
    sqlite3_open_v2(db().c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return out;
  }

  TempHome home_;
};

TEST_F(SpoolTest, creates_the_spool_in_wal_mode_with_one_row) {
  ASSERT_EQ(enqueue_version_change(dir(), message()), EnqueueOutcome::kQueued);
  const auto rows = testing::read_spool(db());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].from_id, "version-change");
  EXPECT_EQ(rows[0].body, "the block");
  EXPECT_EQ(query_text("PRAGMA journal_mode"), "wal");
  EXPECT_FALSE(query_text("SELECT created_at FROM messages").empty());
}

// A new spool is built under another name and put in place whole.
TEST_F(SpoolTest, a_new_spool_leaves_nothing_beside_it) {
  ASSERT_EQ(enqueue_version_change(dir(), message()), EnqueueOutcome::kQueued);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"spool.db"});
  // The next message goes into the same file.
  ASSERT_EQ(enqueue_version_change(dir(), message("other")), EnqueueOutcome::kQueued);
  EXPECT_EQ(testing::read_spool(db()).size(), 2u);
}

TEST_F(SpoolTest, same_sentinel_token_is_queued_once_another_is_queued_again) {
  ASSERT_EQ(enqueue_version_change(dir(), message("a")), EnqueueOutcome::kQueued);
  EXPECT_EQ(enqueue_version_change(dir(), message("a")), EnqueueOutcome::kAlreadyQueued);
  EXPECT_EQ(testing::count_version_change_rows(db()), 1);
  EXPECT_EQ(enqueue_version_change(dir(), message("b")), EnqueueOutcome::kQueued);
  EXPECT_EQ(testing::count_version_change_rows(db()), 2);
  // Without a token there is nothing to recognise: each call queues.
  EXPECT_EQ(enqueue_version_change(dir(), message("")), EnqueueOutcome::kQueued);
  EXPECT_EQ(enqueue_version_change(dir(), message("")), EnqueueOutcome::kQueued);
  EXPECT_EQ(testing::count_version_change_rows(db()), 4);
}

TEST_F(SpoolTest, keeps_an_owners_spool_and_its_rows) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(handle,
                   "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT "
                   "NOT NULL, body TEXT NOT NULL);"
                   "INSERT INTO messages (from_id, body) VALUES ('peer', 'hello');",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(handle);
  ASSERT_EQ(enqueue_version_change(dir(), message()), EnqueueOutcome::kQueued);
  const auto rows = testing::read_spool(db());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].from_id, "peer");
  EXPECT_EQ(rows[1].from_id, "version-change");
  EXPECT_GT(rows[1].id, rows[0].id);
}

TEST_F(SpoolTest, failures_commit_nothing_and_say_where) {
  home_.mkdir("perch/spool.db");
  const auto as_directory = enqueue_version_change(dir(), message());
  ASSERT_FALSE(as_directory);
  EXPECT_NE(as_directory.error().find("spool.db"), std::string::npos);

  const auto no_perch = enqueue_version_change(home_.at("gone"), message());
  EXPECT_FALSE(no_perch);
}

TEST_F(SpoolTest, a_spool_locked_past_the_busy_timeout_fails_then_recovers) {
  ASSERT_EQ(enqueue_version_change(dir(), message("a")), EnqueueOutcome::kQueued);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(enqueue_version_change(dir(), message("b"), /*busy_timeout_ms=*/50));
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(testing::count_version_change_rows(db()), 1);
  EXPECT_EQ(enqueue_version_change(dir(), message("b")), EnqueueOutcome::kQueued);
  EXPECT_EQ(testing::count_version_change_rows(db()), 2);
}

TEST_F(SpoolTest, body_is_stored_byte_for_byte) {
  VersionChangeMessage m = message();
  m.body = "quotes ' \" ; DROP TABLE messages; -- \xC3\xA9 $(echo pwned)";
  ASSERT_TRUE(enqueue_version_change(dir(), m));
  EXPECT_EQ(testing::read_spool(db()).at(0).body, m.body);
}

// The flags of every sync SQLite asks of a file, through a VFS that wraps
// the default one while the recorder lives. Each file keeps the default VFS's
// own layout and methods; only its method table is a copy whose xSync
// records the flags before it passes the call on.
class SyncRecorder {
 public:
  SyncRecorder() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "vesk-sync-recorder";
    vfs_.szOsFile = static_cast<int>(extra_at(base_)) + static_cast<int>(sizeof(Extra));
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, /*makeDflt=*/1);
  }
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;
  ~SyncRecorder() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, /*makeDflt=*/1);
  }

  std::vector<int> flags() const {
    const std::lock_guard lock(mutex_);
    return flags_;
  }

 private:
  struct Extra {
    sqlite3_io_methods methods;
    const sqlite3_io_methods* original;
    SyncRecorder* recorder;
  };
  static std::size_t extra_at(const sqlite3_vfs* base) {
    const auto size = static_cast<std::size_t>(base->szOsFile);
    return (size + alignof(Extra) - 1) / alignof(Extra) * alignof(Extra);
  }
  static Extra* extra_of(sqlite3_file* file, const sqlite3_vfs* base) {
    return reinterpret_cast<Extra*>(reinterpret_cast<char*>(file) + extra_at(base));
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out) {
    auto* self = static_cast<SyncRecorder*>(vfs->pAppData);
    const int rc = self->base_->xOpen(self->base_, name, file, flags, out);
    if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
    Extra* extra = extra_of(file, self->base_);
    extra->original = file->pMethods;
    extra->methods = *file->pMethods;
    extra->methods.xSync = &sync;
    extra->recorder = self;
    file->pMethods = &extra->methods;
    return rc;
  }

  static int sync(sqlite3_file* file, int flags) {
    // The methods table is the first member of Extra.
    auto* extra = reinterpret_cast<Extra*>(const_cast<sqlite3_io_methods*>(file->pMethods));
    {
      const std::lock_guard lock(extra->recorder->mutex_);
      extra->recorder->flags_.push_back(flags);
    }
    return extra->original->xSync(file, flags);
  }

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  mutable std::mutex mutex_;
  std::vector<int> flags_;
};

// macOS flushes the drive's cache only for a full sync (F_FULLFSYNC), which
// SQLite asks for under the fullfsync pragmas alone; everywhere else the
// flag asks for nothing more. Both a new spool and a row added to one.
TEST_F(SpoolTest, every_sync_of_the_spool_is_a_full_sync) {
  for (const char* token : {"new spool", "existing spool"}) {
    SyncRecorder recorder;
    ASSERT_EQ(enqueue_version_change(dir(), message(token)), EnqueueOutcome::kQueued);
    const std::vector<int> flags = recorder.flags();
    EXPECT_FALSE(flags.empty()) << token;
    for (const int f : flags) EXPECT_EQ(f & 0x0f, SQLITE_SYNC_FULL) << token << ": flags " << f;
  }
}

}  // namespace
}  // namespace vesk
