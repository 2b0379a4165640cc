/*
 * Checks how the spool readers fetch the newest version-change message body and count such rows in
 * a perch's SQLite file. Each test gets its own sandbox home with one perch, leaves the spool
 * absent or puts a particular file, directory or database there, then calls both readers on it. A
 * spool that is absent, unreadable or of the wrong shape must give no body and a count of zero.
 * The two answers are checked separately because a row can count while its body is unusable.
 */
#include "suite/driver/spool.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "suite/driver/text.h"
#include "suite/fixtures/files.h"
#include "suite/fixtures/perch.h"
#include "suite/fixtures/sandbox.h"

namespace fs = std::filesystem;

namespace {

class Spool : public testing::Test {
 protected:
  // Makes the perch but no spool, so a test that writes nothing starts with the spool file absent.
  void SetUp() override { ASSERT_TRUE(suite::make_perch(home(), "test-vesk").has_value()); }

  const fs::path& home() const { return sandbox_.path(); }
  fs::path spool() const { return suite::spool_path(home(), "test-vesk"); }

  // A spool the way the tool lays it, plus whatever rows the test needs.
  void make_spool(const std::string& rows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(suite::path_text(spool()).c_str(), &db), SQLITE_OK);
    // The rows run in the same string as the table definition, so they must be complete SQL
    // statements, each ending in a semicolon.
    const std::string sql =
        "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT NOT NULL, "
        "body TEXT, created_at TEXT);" +
        rows;
    char* error = nullptr;
    const int done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(done, SQLITE_OK) << (error ? error : "");
    // SQLite allocates the message, so it is released here, after the expectation has printed it;
    // on success the pointer is null and freeing it does nothing.
    sqlite3_free(error);
    sqlite3_close(db);
  }

  suite::SandboxHome sandbox_ = suite::SandboxHome::create().value();
};

TEST_F(Spool, NoSpoolReadsEmptyAndIsNotCreated) {
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"), std::nullopt);
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 0);
  // Checked after both reads, because a plain sqlite3_open would create a missing file.
  EXPECT_FALSE(fs::exists(spool()));
}

TEST_F(Spool, UnknownPerchCreatesNoDirectory) {
  EXPECT_EQ(suite::latest_version_change_body(home(), "nobody"), std::nullopt);
  EXPECT_EQ(suite::count_version_change_rows(home(), "nobody"), 0);
  EXPECT_FALSE(fs::exists(home() / "veskery" / "nobody"));
}

TEST_F(Spool, ZeroByteSpoolHasNoMessagesTable) {
  // SQLite takes an empty file as a valid database without tables, so it is the missing table that
  // must be handled here, not a failed open.
  ASSERT_TRUE(suite::write_file(spool(), "").has_value());
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"), std::nullopt);
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 0);
}

TEST_F(Spool, SpoolThatIsNotADatabaseReadsEmpty) {
  // SQLite reads the header lazily, so opening this file can succeed and the error appear only at
  // the first query.
  ASSERT_TRUE(suite::write_file(spool(), "this is not a database, just text").has_value());
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"), std::nullopt);
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 0);
  fs::remove(spool());
  // A directory at the path makes the open itself fail. The text file has to go first, since both
  // use the same name.
  fs::create_directory(spool());
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"), std::nullopt);
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 0);
}

TEST_F(Spool, NewestByIdWinsWhateverTheInsertionOrder) {
  // The highest id goes in first and id 2 last, so picking the last inserted row would give "two"
  // and fail.
  make_spool(
      "INSERT INTO messages (id, from_id, body) VALUES (5, 'version-change', 'five');"
      "INSERT INTO messages (id, from_id, body) VALUES (1, 'version-change', 'one');"
      "INSERT INTO messages (id, from_id, body) VALUES (2, 'version-change', 'two');");
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"),
            std::optional<std::string>("five"));
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 3);
}

TEST_F(Spool, OtherSendersAndNearMissesAreIgnored) {
  // Ids are assigned in order, so the true match is the oldest row. A comparison that ignored case
  // or trailing blanks would pick a later row and raise the count above 1.
  make_spool(
      "INSERT INTO messages (from_id, body) VALUES ('version-change', 'the one');"
      "INSERT INTO messages (from_id, body) VALUES ('peer', 'hello');"
      "INSERT INTO messages (from_id, body) VALUES ('Version-Change', 'case');"
      "INSERT INTO messages (from_id, body) VALUES ('version-change ', 'trailing space');");
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"),
            std::optional<std::string>("the one"));
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 1);
}

TEST_F(Spool, OnlyOtherSendersReadsEmpty) {
  make_spool("INSERT INTO messages (from_id, body) VALUES ('peer', 'hello');");
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"), std::nullopt);
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 0);
}

TEST_F(Spool, NullNewestBodyIsNothingButCounts) {
  make_spool(
      "INSERT INTO messages (id, from_id, body) VALUES (1, 'version-change', 'older text');"
      "INSERT INTO messages (id, from_id, body) VALUES (2, 'version-change', NULL);");
  // The newest row decides alone: its NULL body does not fall back to "older text" from id 1, yet
  // both rows count.
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"), std::nullopt);
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 2);
}

TEST_F(Spool, BlobBodyIsNothing) {
  // The bytes spell "hi", but a blob literal stays a blob even in a TEXT column, so the stored
  // type rules the body out, not its content.
  make_spool("INSERT INTO messages (id, from_id, body) VALUES (1, 'version-change', X'6869');");
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"), std::nullopt);
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 1);
}

TEST_F(Spool, InvalidUtf8BodyIsNothing) {
  // The cast stores the bytes 61 FF 62 as text, so the row passes as TEXT and only the FF, which
  // UTF-8 never uses, makes it unusable.
  make_spool(
      "INSERT INTO messages (id, from_id, body) VALUES (1, 'version-change', CAST(X'61FF62' AS "
      "TEXT));");
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"), std::nullopt);
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 1);
}

TEST_F(Spool, MissingColumnReadsEmpty) {
  sqlite3* db = nullptr;
  // Built by hand because make_spool always adds from_id, the column left out here.
  ASSERT_EQ(sqlite3_open(suite::path_text(spool()).c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT);", nullptr, nullptr,
               nullptr);
  sqlite3_close(db);
  EXPECT_EQ(suite::latest_version_change_body(home(), "test-vesk"), std::nullopt);
  EXPECT_EQ(suite::count_version_change_rows(home(), "test-vesk"), 0);
}

}  // namespace
