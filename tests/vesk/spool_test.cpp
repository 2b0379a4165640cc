#include "vesk/spool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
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

}  // namespace
}  // namespace vesk
