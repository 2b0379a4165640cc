/*
 * Answers two questions about the messages table of a SQLite spool: the newest version-change body
 * and the number of such rows. Both readers take the same path: check that the file exists, open a
 * connection, prepare one statement, step it once and check the column type before reading. A
 * failure at any of these steps returns the empty answer at once. The statement is declared after
 * its connection, so it is finalised before the connection closes.
 */
#include "suite/driver/spool.h"

#include <system_error>
#include <utility>

#include <sqlite3.h>

#include "suite/driver/text.h"

namespace suite {
namespace {

// One statement of one connection; finalised when dropped.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(statement_); }

  // True when the statement produced a row.
  bool step() { return sqlite3_step(statement_) == SQLITE_ROW; }
  int column_type(int column) { return sqlite3_column_type(statement_, column); }
  // The text is fetched before its size, because fetching may convert the value and the size must
  // be that of the converted form. The copy is needed since SQLite's buffer does not outlive the
  // statement.
  std::string column_text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(size));
  }
  std::int64_t column_int64(int column) { return sqlite3_column_int64(statement_, column); }

 private:
  sqlite3_stmt* statement_;
};

// One connection; closed when dropped (a failing close is of no interest to a reader).
class Connection {
 public:
  static std::optional<Connection> open(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int opened = sqlite3_open_v2(path_text(path).c_str(), &db, flags, nullptr);
    Connection connection(db);  // a failed open may still hand back a handle to close
    if (opened != SQLITE_OK) return std::nullopt;
    // Waits up to five seconds for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    return connection;
  }

  // The source is left with null, which sqlite3_close ignores, so the handle is closed once.
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection() { sqlite3_close(db_); }

  std::optional<Statement> prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      return std::nullopt;
    }
    // Built in place because a Statement can be neither copied nor moved.
    return std::optional<Statement>(std::in_place, statement);
  }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Tested before any open, because opening with SQLITE_OPEN_CREATE would
// otherwise create the very spool whose absence the case wants to see.
bool reachable(const std::filesystem::path& path) {
  std::error_code error;
  // With the error code, a path that cannot be examined reads as absent instead of throwing.
  return std::filesystem::exists(path, error);
}

}  // namespace

std::filesystem::path spool_path(const std::filesystem::path& home, std::string_view id) {
  return home / "veskery" / id / "spool.db";
}

std::optional<std::string> latest_version_change_body(const std::filesystem::path& home,
                                                      std::string_view id) {
  const auto path = spool_path(home, id);
  if (!reachable(path)) return std::nullopt;
  auto connection = Connection::open(path);
  if (!connection) return std::nullopt;
  auto statement = connection->prepare(
      "SELECT body FROM messages WHERE from_id = 'version-change' ORDER BY id DESC LIMIT 1");
  // The type is checked first because column_text would turn a number or blob into text; here such
  // a body, or a NULL one, gives nothing.
  if (!statement || !statement->step() || statement->column_type(0) != SQLITE_TEXT) {
    return std::nullopt;
  }
  std::string body = statement->column_text(0);
  if (!is_valid_utf8(body)) return std::nullopt;
  return body;
}

std::int64_t count_version_change_rows(const std::filesystem::path& home, std::string_view id) {
  const auto path = spool_path(home, id);
  if (!reachable(path)) return 0;
  auto connection = Connection::open(path);
  if (!connection) return 0;
  auto statement =
      connection->prepare("SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'");
  // COUNT(*) yields a row even when nothing matches, so a missing row here means an error, not
  // zero messages.
  if (!statement || !statement->step() || statement->column_type(0) != SQLITE_INTEGER) return 0;
  return statement->column_int64(0);
}

}  // namespace suite
