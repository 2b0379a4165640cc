/*
 * Builds a throwaway home directory for one trial, fills it with a sentinel, a changelog and
 * perches, and reads the results back after a run. The constructor makes the directory and the
 * destructor deletes it, so a test keeps its Home alive until the last read-back. The setters go
 * through write(), the row counts and the integrity verdict through query(), and hook_idle() packs
 * command, environment and working directory into a Job for the test to run. The object itself
 * holds just root_; the rest lives on disk.
 */
#include "tests/reliability/home.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace vesk_rel {

std::string vesk_binary() {
  return VESK_BINARY;
}
std::string fault_exec_binary() {
  return VESK_FAULT_EXEC;
}

// With 30 and 300 as the figures, an unset environment gives 30, VESK_STRESS=1 gives 300 and
// VESK_STRESS=0 gives 30 again; a non-empty variable called `name` wins over both.
int trial_count(const char* name, int normal, int stress) {
  if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return std::atoi(v);
  const char* s = std::getenv("VESK_STRESS");
  return (s != nullptr && *s != '\0' && std::string_view(s) != "0") ? stress : normal;
}

Home::Home(std::string_view label) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = fmt::format("{}/{}XXXXXX", (tmp && *tmp) ? tmp : "/tmp", label);
  // mkdtemp replaces the six X characters inside templ itself, so templ is the real path
  // afterwards.
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error(
        fmt::format("mkdtemp {}: {}", templ, std::generic_category().message(errno)));
  }
  root_ = templ;
}

Home::~Home() {
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing out of a destructor, which would
  // end the process.
  fs::remove_all(root_, ec);
}

void Home::write(const fs::path& rel, std::string_view bytes) const {
  // An absolute `rel` replaces root_ instead of being appended, so perch() can pass paths that
  // already start with root_.
  const fs::path p = root_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so a late write error also shows in the check below.
  f.close();
  if (!f) throw std::runtime_error(fmt::format("cannot write {}", p.string()));
}

void Home::sentinel(std::string_view version) const {
  write("last-seen-version.json", fmt::format(R"({{"version":"{}"}})", version));
}

void Home::changelog() const {
  std::string text = "# Changelog\n";
  for (int patch = 10, day = 16; patch >= 5; --patch, --day) {
    text += fmt::format("\n## [1.10.{}] - 2026-05-{}\n\n- Entry for 1.10.{}.\n", patch, day, patch);
  }
  write("CHANGELOG.md", text);
}

void Home::perch(std::string_view id, std::string_view session, bool ready,
                 std::string_view mode) const {
  const fs::path dir = perch_dir(id);
  fs::create_directories(dir);
  if (ready) write(dir / "ready", "");
  nlohmann::ordered_json d;
  d["vesk_id"] = id;
  d["started"] = "2026-05-17 00:00:00 PDT";
  d["pid"] = ::getpid();
  d["parent_pid"] = ::getpid();
  d["mode"] = mode;
  d["session_id"] = session;
  d["state"] = mode == "listen" ? "listener" : mode;
  d["project_history"] = nlohmann::json::array();
  write(dir / "info.json", d.dump());
}

std::optional<std::string> Home::sentinel_bytes() const {
  std::error_code ec;
  // A FIFO or /dev/zero stops here, since reading it could block or go on for ever. An empty file
  // passes and gives an empty string, not nothing.
  if (!fs::is_regular_file(sentinel_path(), ec)) return std::nullopt;
  std::ifstream f(sentinel_path(), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  if (!f) return std::nullopt;
  return ss.str();
}

std::optional<std::string> Home::sentinel_version() const {
  const auto bytes = sentinel_bytes();
  if (!bytes) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is_object() rejects.
  const auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) return std::nullopt;
  return j["version"].get<std::string>();
}

namespace {

// Runs `sql` and reads column 0 of the first row as text; nothing on any error.
std::optional<std::string> query(const fs::path& db_path, const char* sql) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(db_path, ec))) return std::nullopt;
  sqlite3* db = nullptr;
  std::optional<std::string> result;
  // Without SQLITE_OPEN_CREATE a lookup cannot create a database, and write access lets SQLite
  // roll back a journal left by a killed run.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(st, 0);
      // The text belongs to the statement, so it is copied before sqlite3_finalize.
      result = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace

std::int64_t Home::rows(std::string_view id) const {
  const auto n = query(perch_dir(id) / "spool.db",
                       "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'");
  return n ? std::stoll(*n) : 0;
}

std::int64_t Home::total_rows() const {
  std::int64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root_ / "veskery", ec)) {
    total += rows(e.path().filename().string());
  }
  return total;
}

std::string Home::spools_integrity() const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root_ / "veskery", ec)) {
    const fs::path db = e.path() / "spool.db";
    if (!fs::is_regular_file(db, ec)) continue;
    const auto verdict = query(db, "PRAGMA integrity_check");
    // A missing verdict also differs from "ok", so a spool that cannot be queried is reported as
    // unreadable.
    if (verdict != "ok") return fmt::format("{}: {}", db.string(), verdict.value_or("unreadable"));
  }
  return "ok";
}

std::vector<std::string> Home::env(std::string_view package_version) const {
  std::vector<std::string> env{
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "LC_ALL=C",
      "KVR_HOME=" + root_.string(),
      "CLAUDE_PLUGIN_ROOT=" + root_.string(),
      "HOME=" + root_.string(),
      "USERPROFILE=" + root_.string(),
      fmt::format("KVR_OVERRIDE_PKG_VERSION={}", package_version),
  };
  // Sanitizer builds pass their options on to the tool under test.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var = *e;
    for (std::string_view prefix : {"ASAN_", "UBSAN_", "TSAN_", "LSAN_"}) {
      if (var.starts_with(prefix)) env.emplace_back(var);
    }
  }
  return env;
}

Job Home::hook_idle(std::string_view payload, std::string_view package_version) const {
  Job job;
  job.argv = {vesk_binary(), "hook-idle"};
  job.env = env(package_version);
  job.input = payload;
  job.cwd = root_.string();
  return job;
}

std::string payload_for(std::string_view session) {
  return nlohmann::json{{"session_id", session}}.dump();
}

}  // namespace vesk_rel
