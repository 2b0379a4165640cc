#include "vesk/spool.h"

#include <sqlite3.h>

#include <optional>

#include <fmt/format.h>

#include "vesk/platform.h"

namespace vesk {
namespace {

// Every commit reaches the disk before vesk goes on. On macOS a plain fsync
// leaves it in the drive's cache: SQLite asks for F_FULLFSYNC only under
// fullfsync (commits) and checkpoint_fullfsync (checkpoints). Elsewhere the
// two ask for nothing more.
constexpr const char* kFullSync =
    "PRAGMA synchronous=FULL; PRAGMA fullfsync=ON; PRAGMA checkpoint_fullfsync=ON";

// One transaction creates both tables and the row, so a new spool costs the
// syncs of one commit rather than one per statement.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  from_id TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE TABLE IF NOT EXISTS version_change_marks (
  sentinel_token TEXT NOT NULL,
  new_version TEXT NOT NULL,
  old_version TEXT NOT NULL,
  message_id INTEGER NOT NULL,
  PRIMARY KEY (sentinel_token, new_version)
) WITHOUT ROWID;
)";

class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() {
    if (db_ == nullptr) return;
    // An unfinished transaction is rolled back, never half kept.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
  sqlite3** out() { return &db_; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

int bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

std::optional<sqlite3_int64> query_int(sqlite3* db, const char* sql) {
  Statement stmt;
  if (sqlite3_prepare_v2(db, sql, -1, stmt.out(), nullptr) != SQLITE_OK ||
      sqlite3_step(stmt.get()) != SQLITE_ROW) {
    return std::nullopt;
  }
  return sqlite3_column_int64(stmt.get(), 0);
}

// The tables, the mark check, the row and its mark, in one BEGIN IMMEDIATE
// transaction on an open connection; committed when this returns a value.
std::expected<EnqueueOutcome, std::string> queue_in_transaction(sqlite3* handle,
                                                                const VersionChangeMessage& message,
                                                                const std::string& path) {
  auto failure = [&](std::string_view what) {
    return std::unexpected(fmt::format("spool {}: {}: {}", path, what, sqlite3_errmsg(handle)));
  };
  auto exec = [&](const char* sql) { return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr); };
  if (exec("BEGIN IMMEDIATE") != SQLITE_OK) return failure("cannot begin");
  if (exec(kSchema) != SQLITE_OK) return failure("cannot create tables");

  if (!message.sentinel_token.empty()) {
    Statement find;
    if (sqlite3_prepare_v2(handle,
                           "SELECT 1 FROM version_change_marks "
                           "WHERE sentinel_token = ?1 AND new_version = ?2",
                           -1, find.out(), nullptr) != SQLITE_OK ||
        bind_text(find.get(), 1, message.sentinel_token) != SQLITE_OK ||
        bind_text(find.get(), 2, message.new_version) != SQLITE_OK) {
      return failure("cannot look up earlier announcement");
    }
    const int rc = sqlite3_step(find.get());
    if (rc == SQLITE_ROW) {
      if (exec("COMMIT") != SQLITE_OK) return failure("cannot finish");
      return EnqueueOutcome::kAlreadyQueued;
    }
    if (rc != SQLITE_DONE) return failure("cannot look up earlier announcement");
  }

  Statement insert;
  if (sqlite3_prepare_v2(handle, "INSERT INTO messages (from_id, body) VALUES (?1, ?2)", -1,
                         insert.out(), nullptr) != SQLITE_OK ||
      bind_text(insert.get(), 1, kVersionChangeSender) != SQLITE_OK ||
      bind_text(insert.get(), 2, message.body) != SQLITE_OK ||
      sqlite3_step(insert.get()) != SQLITE_DONE) {
    return failure("cannot insert message");
  }
  const sqlite3_int64 message_id = sqlite3_last_insert_rowid(handle);

  if (!message.sentinel_token.empty()) {
    Statement mark;
    if (sqlite3_prepare_v2(handle,
                           "INSERT INTO version_change_marks "
                           "(sentinel_token, new_version, old_version, message_id) "
                           "VALUES (?1, ?2, ?3, ?4)",
                           -1, mark.out(), nullptr) != SQLITE_OK ||
        bind_text(mark.get(), 1, message.sentinel_token) != SQLITE_OK ||
        bind_text(mark.get(), 2, message.new_version) != SQLITE_OK ||
        bind_text(mark.get(), 3, message.old_version) != SQLITE_OK ||
        sqlite3_bind_int64(mark.get(), 4, message_id) != SQLITE_OK ||
        sqlite3_step(mark.get()) != SQLITE_DONE) {
      return failure("cannot record announcement mark");
    }
  }
  if (exec("COMMIT") != SQLITE_OK) return failure("cannot commit");
  return EnqueueOutcome::kQueued;
}

// A new spool is built complete under a temporary name and then put in place.
// Built in place it costs four syncs (the switch to WAL, the new WAL file and
// its name, the commit), and a crash while its first page is written leaves a
// spool that no one can open. Nobody can see the temporary file, so its
// journal stays in memory: its commit and the WAL switch sync it once each, and
// one sync of the directory makes the name durable. Nothing (std::nullopt)
// when another process created the spool meanwhile: the caller then queues
// into that one.
std::optional<std::expected<EnqueueOutcome, std::string>> create_spool(
    const std::string& perch_dir, const std::string& path, const VersionChangeMessage& message) {
  // Spools are only built under the sidecar lock, so an earlier temporary
  // spool (and its -wal or -shm) belongs to a run that was killed.
  const std::string prefix = fmt::format(".{}.new-", kSpoolFileName);
  remove_leftovers(perch_dir, prefix);
  const std::string tmp = join_path(perch_dir, prefix + random_token().substr(0, 12));
  auto result = [&]() -> std::expected<EnqueueOutcome, std::string> {
    Database db;
    auto failure = [&](std::string_view what) {
      const char* detail = db.get() != nullptr ? sqlite3_errmsg(db.get()) : "out of memory";
      return std::unexpected(fmt::format("spool {}: {}: {}", tmp, what, detail));
    };
    if (sqlite3_open_v2(tmp.c_str(), db.out(),
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE |
                            SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      return failure("cannot create");
    }
    auto exec = [&](const char* sql) {
      return sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
    };
    // FULL: the commit syncs the file before it can be put in place.
    if (exec("PRAGMA journal_mode=MEMORY") != SQLITE_OK || exec(kFullSync) != SQLITE_OK) {
      return failure("cannot configure");
    }
    auto queued = queue_in_transaction(db.get(), message, tmp);
    if (!queued) return queued;
    // Recorded in the file's header, so every later connection uses WAL.
    if (exec("PRAGMA journal_mode=WAL") != SQLITE_OK) return failure("cannot select WAL journal");
    return queued;
  }();
  if (!result) {
    remove_file(tmp);
    return result;
  }
  const auto installed = install_without_replacing(tmp, path);
  if (!installed || !*installed) {
    remove_file(tmp);
    if (installed) return std::nullopt;
    return std::unexpected(
        fmt::format("spool {}: cannot put in place: {}", path, installed.error()));
  }
  // The directory entry is the commit point of a new spool.
  if (auto synced = sync_directory(perch_dir); !synced) {
    return std::unexpected(fmt::format("spool {}: cannot sync: {}", path, synced.error()));
  }
  return result;
}

}  // namespace

std::expected<EnqueueOutcome, std::string> enqueue_version_change(
    const std::string& perch_dir, const VersionChangeMessage& message, int busy_timeout_ms) {
  const std::string path = join_path(perch_dir, kSpoolFileName);
  if (nothing_at(path)) {
    if (auto created = create_spool(perch_dir, path, message)) return *created;
  }
  Database db;
  auto failure = [&](std::string_view what) {
    const char* detail = db.get() != nullptr ? sqlite3_errmsg(db.get()) : "out of memory";
    return std::unexpected(fmt::format("spool {}: {}: {}", path, what, detail));
  };
  if (sqlite3_open_v2(path.c_str(), db.out(),
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    return failure("cannot open");
  }
  sqlite3_busy_timeout(db.get(), busy_timeout_ms);
  // This process writes once and leaves; checkpointing on close would add two
  // syncs to every run. The WAL stays committed and readable, and SQLite's
  // automatic checkpoint still bounds its size.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  auto exec = [&](const char* sql) {
    return sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
  };
  // FULL: in WAL mode NORMAL does not sync at commit, and a row that can be
  // lost in a crash after the sentinel moved would be an announcement lost.
  if (exec(kFullSync) != SQLITE_OK) return failure("cannot set synchronous");
  const auto page_count = query_int(db.get(), "PRAGMA page_count");
  if (!page_count) return failure("cannot read");
  if (*page_count == 0) {
    // A new, empty database has no content a rollback journal could protect:
    // switching it to WAL through an in-memory journal costs one sync where a
    // journal file costs four. A crash here leaves an empty spool again.
    if (exec("PRAGMA journal_mode=MEMORY") != SQLITE_OK) return failure("cannot set journal");
  }
  if (exec("PRAGMA journal_mode=WAL") != SQLITE_OK) return failure("cannot select WAL journal");
  return queue_in_transaction(db.get(), message, path);
}

std::expected<void, WriteRefusal> probe_spool(const std::string& perch_dir) {
  const std::string path = join_path(perch_dir, kSpoolFileName);
  // A new spool is made in the perch directory (create_spool); an existing one
  // is opened for writing, and in WAL mode its log and shared memory are
  // opened or created beside it.
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    if (auto opened = probe_open_or_create(file); !opened) return opened;
  }
  return {};
}

}  // namespace vesk
