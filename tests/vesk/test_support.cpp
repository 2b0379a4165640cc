/*
 * Gives tests a throwaway home directory on disk, plus helpers that read a SQLite spool and wait
 * for a path to appear. The home's path is held as UTF-8 text and turned into a filesystem path
 * for each call, and relative names pass through at(). Laying a perch builds the JSON text first,
 * then creates the directory and writes the files through the same mkdir and write that tests call
 * directly. Failed writes throw, while a spool that cannot be read comes back as no rows.
 */
#include "tests/vesk/test_support.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "suite/fixtures/sentinel.h"
#include "vesk/platform.h"

namespace vesk::testing {

namespace fs = std::filesystem;

const std::string_view& kSixEntryChangelog = suite::CHANGELOG_TEXT;

const std::string_view kOneEntryChangelog =
    "# Changelog\n\n## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n";

TempHome::TempHome() {
  const fs::path base = fs::temp_directory_path();
  // create_directory says false for a name that is taken: draw another.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("vesk-test-" + random_token().substr(0, 12));
    if (fs::create_directory(candidate)) {
      // Private, as mkdtemp makes it (Windows keeps only a read-only flag).
      fs::permissions(candidate, fs::perms::owner_all);
      path_ = utf8_of_path(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

// The error_code overload keeps a failed removal from throwing out of the destructor, which would
// end the test process.
TempHome::~TempHome() {
  std::error_code ec;
  fs::remove_all(path_of_utf8(path_), ec);
}

// The argument must be relative: joining an absolute path would discard the home, and a write
// would land outside it.
std::string TempHome::at(std::string_view rel) const {
  // With the platform's own separators, as vesk joins its paths.
  return utf8_of_path((path_of_utf8(path_) / path_of_utf8(rel)).make_preferred());
}

void TempHome::write(std::string_view rel, std::string_view content) const {
  const fs::path p = path_of_utf8(at(rel));
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // One check covers both steps, since a stream that failed to open stays failed through the
  // write.
  if (!out) throw std::runtime_error("cannot write " + utf8_of_path(p));
}

std::optional<std::string> TempHome::read(std::string_view rel) const {
  std::ifstream in(path_of_utf8(at(rel)), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool TempHome::exists(std::string_view rel) const {
  std::error_code ec;
  // The link itself is examined, so a dangling symlink counts as existing. An error such as a
  // denied parent directory counts as absent.
  return fs::symlink_status(path_of_utf8(at(rel)), ec).type() != fs::file_type::not_found && !ec;
}

void TempHome::mkdir(std::string_view rel) const {
  fs::create_directories(path_of_utf8(at(rel)));
}

void TempHome::lay_perch_raw(std::string_view id, std::string_view info_json, bool ready) const {
  const std::string dir = "veskery/" + std::string(id);
  mkdir(dir);
  if (ready) write(dir + "/ready", "");
  write(dir + "/info.json", info_json);
}

// The arguments go into the JSON unescaped, so they must hold no quotes or backslashes. The mode
// fills both "mode" and "state".
void TempHome::lay_perch(std::string_view id, std::string_view session, std::string_view mode,
                         bool ready) const {
  std::ostringstream json;
  // vesk reads neither pid: any number serves.
  json << R"({"vesk_id":")" << id << R"(","started":"2026-05-17 00:00:00 PDT","pid":)" << 4242
       << R"(,"parent_pid":)" << 4241 << R"(,"mode":")" << mode << R"(","session_id":")" << session
       << R"(","state":")" << mode << R"(","project_history":[]})";
  lay_perch_raw(id, json.str(), ready);
}

std::vector<SpoolRow> read_spool(const std::string& db_path) {
  std::vector<SpoolRow> rows;
  std::error_code ec;
  if (!fs::exists(path_of_utf8(db_path), ec)) return rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id, from_id, body FROM messages ORDER BY id", -1, &stmt,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* from = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
      // The column pointers last only until the next step, so the text is copied here; a NULL
      // column becomes an empty string.
      rows.push_back({sqlite3_column_int64(stmt, 0), from ? from : "", body ? body : ""});
    }
  }
  // Finalizing comes first because sqlite3_close refuses a connection with live statements; a null
  // statement is accepted.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

long long count_version_change_rows(const std::string& db_path) {
  long long n = 0;
  for (const SpoolRow& row : read_spool(db_path)) n += row.from_id == "version-change" ? 1 : 0;
  return n;
}

// The path is checked before each sleep, so a limit of 0 still looks once and 25 looks at 0, 10
// and 20. Only the sleeps are counted, so the real wait can be longer.
bool wait_for_path(const std::string& path, int limit_ms) {
  for (int waited = 0; waited <= limit_ms; waited += 10) {
    std::error_code ec;
    if (fs::symlink_status(path_of_utf8(path), ec).type() != fs::file_type::not_found && !ec) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace vesk::testing
