// vesk_bench_fixtures: lays the large fixtures of the benchmarks.
//
//   vesk_bench_fixtures perches HOME N SESSION
//     N perches under HOME/veskery/: N-1 peers of other sessions and, when
//     SESSION is not "-", one perch "self" of that session (else N peers).
//   vesk_bench_fixtures changelog FILE N
//     a changelog of N release entries, newest first: 1.10.10, 1.10.9, then
//     N-2 older releases, with an Unreleased section and link references.
//   vesk_bench_fixtures changelog-long FILE N
//     a changelog of N entries as conventional-changelog writes them, about
//     750 bytes each (1.3 MB for 1,750): minors under "##", patches under
//     "###", sections of linked bullets; newest first, 1.10.10 and 1.10.9 on top.
//   vesk_bench_fixtures changelog-mb FILE MB
//     a changelog of about MB megabytes (10^6 bytes): 1.10.10 and 1.10.9 on
//     top, then releases 0.M.P counting down to 0.0.0, each with a few
//     bullets. Prints the number of entries and the date of 0.0.0, which an
//     upgrade from 0.0.0 to 1.10.10 must count and show.
//   vesk_bench_fixtures spool DB ROWS
//     fills the messages table of an existing spool (created by vesk itself,
//     so that the schema is the tool's) with ROWS rows from another sender,
//     replacing what it held. One recursive CTE: a million rows take seconds.
//   vesk_bench_fixtures block DB
//     the step count and the two dates of the last version-change block in a
//     spool, on one line ("- - -" when it holds none).
//   vesk_bench_fixtures syncfloor DIR ROUNDS
//     what one sync costs here: the medians, in microseconds, of fdatasync on
//     a small new file and of fsync on its directory after a rename.
#include <fcntl.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string descriptor(const std::string& id, const std::string& session) {
  const int pid = static_cast<int>(getpid());
  return fmt::format(
      R"({{"vesk_id":"{}","started":"2026-05-17 00:00:00 PDT","pid":{},"parent_pid":{},)"
      R"("mode":"listen","session_id":"{}","state":"listener","project_history":[]}})",
      id, pid, pid, session);
}

bool lay_perch(const fs::path& home, const std::string& id, const std::string& session) {
  const fs::path dir = home / "veskery" / id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return !ec && write_file(dir / "ready", "") &&
         write_file(dir / "info.json", descriptor(id, session));
}

int perches(const fs::path& home, long n, const std::string& session) {
  const long peers = session == "-" ? n : n - 1;
  for (long i = 0; i < peers; ++i) {
    if (!lay_perch(home, fmt::format("peer-{:05}", i), fmt::format("peer-session-{:05}", i))) {
      std::fprintf(stderr, "vesk_bench_fixtures: cannot lay perch %ld\n", i);
      return 1;
    }
  }
  if (session != "-" && !lay_perch(home, "self", session)) {
    std::fprintf(stderr, "vesk_bench_fixtures: cannot lay the self perch\n");
    return 1;
  }
  return 0;
}

int changelog(const fs::path& file, long n) {
  std::string text =
      "# Changelog\n\nAll notable changes to this plugin are documented here.\n\n"
      "## [Unreleased]\n\n- Work in progress.\n\n"
      "## [1.10.10] - 2026-05-16\n\n- Multi-step test entry for 1.10.10.\n\n"
      "### BTS\n\n- Behind-the-scenes note.\n\n"
      "## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n\n";
  // Older releases count down through 1.9.999 ... 0.0.0 so that every one is
  // older than both versions of the upgrade under test.
  for (long k = n - 3; k >= 0; --k) {
    const long major = k / 100000, minor = (k / 1000) % 100, patch = k % 1000;
    text += fmt::format("## [{}.{}.{}] - 20{:02}-{:02}-{:02}\n\n- Entry for {}.{}.{}.\n\n", major,
                        minor, patch, 10 + k % 15, 1 + k % 12, 1 + k % 28, major, minor, patch);
  }
  text += "[Unreleased]: https://example.invalid/compare/v1.10.10...HEAD\n";
  text += "[1.10.10]: https://example.invalid/compare/v1.10.9...v1.10.10\n";
  if (!write_file(file, text)) {
    std::fprintf(stderr, "vesk_bench_fixtures: cannot write %s\n", file.c_str());
    return 1;
  }
  return 0;
}

int changelog_mb(const fs::path& file, long mb) {
  const uint64_t bytes = static_cast<uint64_t>(mb) * 1000 * 1000;
  std::string top =
      "# Changelog\n\n## [1.10.10] - 2026-05-16\n\n- Entry for 1.10.10.\n\n"
      "## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n\n";
  // Entries of about 190 bytes: count them first, then write them newest
  // first, so that the oldest is 0.0.0 whatever the size.
  auto entry = [](long k) {
    return fmt::format(
        "## [0.{}.{}] - 20{:02}-{:02}-{:02}\n\n- Fixes the reader of entry {}.\n"
        "- Speeds up the writer by a little.\n- Documents the options of the command line.\n\n",
        k / 1000, k % 1000, 10 + k % 15, 1 + k % 12, 1 + k % 28, k);
  };
  uint64_t size = top.size();
  long n = 0;
  while (size < bytes) size += entry(n++).size();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << top;
  for (long k = n - 1; k >= 0; --k) out << entry(k);
  if (!out.flush()) {
    std::fprintf(stderr, "vesk_bench_fixtures: cannot write %s\n", file.c_str());
    return 1;
  }
  std::printf("%ld 2010-01-01\n", n + 2);
  return 0;
}

// The bullets of one entry: scopes, words and commit links as a generator
// writes them; their lengths vary with the entry's number.
std::string long_entry_body(long k) {
  static const char* const kScopes[] = {"parser", "cli", "cache", "deps", "core", "docs"};
  static const char* const kWords[] = {
      "keep the lock file when the run fails",        "read the config from the environment",
      "accept an empty input without a crash",        "round the totals in the summary table",
      "print the path of the file it could not read", "stop the watcher on shutdown"};
  std::string text;
  const char* const sections[] = {"### Features", "### Bug Fixes"};
  for (int s = 0; s < 2; ++s) {
    text += fmt::format("\n{}\n\n", sections[s]);
    for (int b = 0; b < (s == 1 && k % 2 != 0 ? 1 : 2); ++b) {
      const long n = k * 7 + s * 3 + b;
      text += fmt::format(
          "* **{}:** {} ([#{}](https://example.org/hive/issues/{})) "
          "([{:07x}](https://example.org/hive/commit/{:07x}{:033x}))\n",
          kScopes[n % 6], kWords[(n / 6) % 6], 100 + n % 900, 100 + n % 900,
          n * 2654435761 % 0xfffffff, n * 2654435761 % 0xfffffff, n);
    }
  }
  return text;
}

int changelog_long(const fs::path& file, long n) {
  std::string text =
      "# Changelog\n\nAll notable changes to this project will be documented in this file. See "
      "[standard-version](https://example.org/standard-version) for commit guidelines.\n\n";
  auto entry = [&](long major, long minor, long patch, long k) {
    const std::string_view level = patch == 0 ? "##" : "###";
    text += fmt::format(
        "{} [{}.{}.{}](https://example.org/hive/compare/v{}.{}.{}...v{}.{}.{}) "
        "(20{:02}-{:02}-{:02})\n\n",
        level, major, minor, patch, major, minor, patch == 0 ? 0 : patch - 1, major, minor, patch,
        10 + k % 15, 1 + k % 12, 1 + k % 28);
    text += long_entry_body(k);
    text += "\n\n";
  };
  entry(1, 10, 10, n);
  entry(1, 10, 9, n - 1);
  // Every older release is older than both versions of the upgrade.
  for (long k = n - 3; k >= 0; --k) entry(0, k / 10, k % 10, k);
  if (!write_file(file, text)) {
    std::fprintf(stderr, "vesk_bench_fixtures: cannot write %s\n", file.c_str());
    return 1;
  }
  return 0;
}

int exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "vesk_bench_fixtures: %s: %s\n", sql.c_str(), err ? err : "?");
    sqlite3_free(err);
    return 1;
  }
  return 0;
}

// The value list for every column but the key, read from the tool's own schema:
// the sender and body columns get generated text, any other column that needs
// a value gets one of its declared type.
std::string column_values(sqlite3* db, std::string& columns) {
  sqlite3_stmt* stmt = nullptr;
  std::string values;
  sqlite3_prepare_v2(db, "PRAGMA table_info(messages)", -1, &stmt, nullptr);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
    const bool not_null = sqlite3_column_int(stmt, 3) != 0;
    const bool has_default = sqlite3_column_type(stmt, 4) != SQLITE_NULL;
    const bool key = sqlite3_column_int(stmt, 5) != 0;
    std::string value;
    if (key) continue;
    if (name == "from_id")
      value = "'peer-' || (n % 97)";
    else if (name == "body")
      value = "'message number ' || n || ' from a peer of this perch'";
    else if (not_null && !has_default)
      value = type.find("INT") != std::string::npos ? "n" : "'2026-05-17 00:00:00'";
    else
      continue;
    columns += (columns.empty() ? "" : ", ") + name;
    values += (values.empty() ? "" : ", ") + value;
  }
  sqlite3_finalize(stmt);
  return values;
}

// The text between <NAME> and </NAME> in `body`, or "-".
std::string element(const std::string& body, const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const size_t from = body.find(open);
  if (from == std::string::npos) return "-";
  const size_t to = body.find(close, from);
  if (to == std::string::npos) return "-";
  return body.substr(from + open.size(), to - from - open.size());
}

int block(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::string body;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db,
                         "SELECT body FROM messages WHERE from_id = 'version-change' "
                         "ORDER BY rowid DESC LIMIT 1",
                         -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    if (const unsigned char* text = sqlite3_column_text(stmt, 0)) {
      body = reinterpret_cast<const char*>(text);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::printf("%s %s %s\n", element(body, "step_count").c_str(), element(body, "old_date").c_str(),
              element(body, "new_date").c_str());
  return 0;
}

int spool(const fs::path& file, long rows) {
  if (!fs::exists(file)) {
    std::fprintf(stderr, "vesk_bench_fixtures: %s does not exist\n", file.c_str());
    return 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "vesk_bench_fixtures: cannot open %s\n", file.c_str());
    sqlite3_close(db);
    return 1;
  }
  std::string columns;
  const std::string values = column_values(db, columns);
  int rc = columns.empty() ? 1 : 0;
  if (rc) std::fprintf(stderr, "vesk_bench_fixtures: %s has no messages table\n", file.c_str());
  if (!rc) rc = exec(db, "BEGIN; DELETE FROM messages;");
  // Whatever else the tool keeps about its announcements goes too, so that
  // the next emission into this spool is a first one.
  if (!rc) sqlite3_exec(db, "DELETE FROM version_change_marks", nullptr, nullptr, nullptr);
  if (!rc)
    rc = exec(db, fmt::format("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                              "WHERE n < {}) INSERT INTO messages ({}) SELECT {} FROM c; COMMIT;",
                              rows, columns, values));
  // An empty spool should look like one that never held rows.
  if (!rc && rows == 0) rc = exec(db, "VACUUM;");
  if (!rc) rc = exec(db, "PRAGMA wal_checkpoint(TRUNCATE);");
  sqlite3_close(db);
  return rc;
}

double now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

int sync_floor(const fs::path& dir, int rounds) {
  const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    std::fprintf(stderr, "vesk_bench_fixtures: cannot open %s\n", dir.c_str());
    return 1;
  }
  std::vector<double> file_us, dir_us;
  const fs::path tmp = dir / "sync-floor.tmp", target = dir / "sync-floor";
  for (int i = 0; i < rounds; ++i) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "{\"version\":\"1.10.10\"}", 21) != 21) {
      std::fprintf(stderr, "vesk_bench_fixtures: cannot write %s\n", tmp.c_str());
      return 1;
    }
    const double a = now_us();
    ::fdatasync(fd);
    const double b = now_us();
    ::close(fd);
    ::rename(tmp.c_str(), target.c_str());
    const double c = now_us();
    ::fsync(dirfd);
    const double d = now_us();
    file_us.push_back(b - a);
    dir_us.push_back(d - c);
  }
  ::close(dirfd);
  ::unlink(target.c_str());
  std::sort(file_us.begin(), file_us.end());
  std::sort(dir_us.begin(), dir_us.end());
  std::printf("%.0f %.0f\n", file_us[file_us.size() / 2], dir_us[dir_us.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "perches" && argc == 5) return perches(argv[2], std::atol(argv[3]), argv[4]);
  if (mode == "changelog" && argc == 4) return changelog(argv[2], std::atol(argv[3]));
  if (mode == "changelog-long" && argc == 4) return changelog_long(argv[2], std::atol(argv[3]));
  if (mode == "changelog-mb" && argc == 4) return changelog_mb(argv[2], std::atol(argv[3]));
  if (mode == "spool" && argc == 4) return spool(argv[2], std::atol(argv[3]));
  if (mode == "block" && argc == 3) return block(argv[2]);
  if (mode == "syncfloor" && argc == 4) return sync_floor(argv[2], std::max(1, std::atoi(argv[3])));
  std::fprintf(stderr,
               "usage: vesk_bench_fixtures perches HOME N SESSION|-\n"
               "       vesk_bench_fixtures changelog FILE N\n"
               "       vesk_bench_fixtures changelog-long FILE N\n"
               "       vesk_bench_fixtures changelog-mb FILE MB\n"
               "       vesk_bench_fixtures block DB\n"
               "       vesk_bench_fixtures spool DB ROWS\n"
               "       vesk_bench_fixtures syncfloor DIR ROUNDS\n");
  return 2;
}
