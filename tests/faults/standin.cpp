// A broken stand-in for vesk. Copied as `vesk` beside a copy of
// vesk-conformance, it reads the name of one fault from `vesk.fault` beside
// itself, runs the real vesk as a child with the arguments, environment and
// standard input it was given (altered first where the fault says so), and
// then bends the outcome: what it prints, its exit, the sentinel, the spool
// rows, marker files. Where the fault does not apply it is the real vesk.
//
// Every run appends one record to `vesk.log` beside itself: what it was given
// (for the checks of what a child receives) and what it made of it (for the
// values that the suite's messages insert). The product carries no fault
// switch; all of this lives here.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "suite/driver/subprocess.h"
#include "tests/faults/record.h"

namespace fs = std::filesystem;

namespace {

// Internal argv[0] of the grandchild that holds standard output open.
constexpr std::string_view kLingerMode = "vesk-standin-linger";

// The one path that classify assigns to a run. Faults name the paths they apply to through
// on<...>, and the log carries the text from path_name, so a new value needs a branch in classify
// and a case in path_name.
enum class Path {
  remind_missing,
  remind_invalid,
  remind_valid,
  guard,
  active,
  no_perch,
  first_install,
  malformed_value,
  malformed_json,
  equal,
  emission,
  other,
};

// Filled in once by classify before the fault's action starts the real vesk, so it describes the
// home as the run found it, not as the run left it.
struct Situation {
  Path path = Path::other;
  bool floor = false;      // emission, and the changelog has no entry for the new version
  std::string live_perch;  // emission into a live perch: its id
};

// A request from an action for a lingering grandchild. standin_main starts it after our own output
// is written. With an empty late_output it just sleeps and then exits without writing.
struct Linger {
  int milliseconds = 0;
  std::string late_output;
};

// One run: what came in, what goes out, what the log gets.
struct Context {
  // Directory of the running executable, where vesk.fault is read and vesk.log is appended.
  fs::path self_dir;
  std::vector<std::string> args;  // without argv[0]
  // What the real vesk gets as its environment. An action that edits it must do so before
  // run_real. home and package_version were taken from it earlier and do not follow later edits.
  std::vector<std::string> env;
  std::string input;
  fs::path home;
  std::string package_version;
  Situation situation;
  // outcome
  int exit_code = 0;
  // Zero means a normal exit. Any other value takes precedence over exit_code, both in the logged
  // status and in how the process ends.
  int kill_signal = 0;
  // Held in memory until the log record is written, which is why actions can append to it, replace
  // it or clear it freely after run_real.
  std::string out;
  std::string err;
  std::optional<Linger> linger;
  // Extra log fields that an action produces, such as the edited body. standin_main copies them
  // into the record after the action returns.
  faults::Record products;
};

// Errors in the stand-in itself: reported on standard error with an exit code
// no fault uses, so that the row shows them.
struct StandinError {
  std::string message;
};

// Throws up to main, which prints the message and exits 97. A failure before append_log therefore
// leaves no record in vesk.log for the run.
[[noreturn]] void fail(std::string message) {
  throw StandinError{std::move(message)};
}

// Keeps a file that cannot be opened (nullopt) apart from an empty one (empty string). classify
// depends on this: a missing sentinel is a first install, while an empty one does not parse and
// counts as malformed JSON.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write error that shows up only at the flush is still caught
  // by the check below.
  out.close();
  if (!out) fail("cannot write " + path.string());
}

// Returns the value of the first matching entry. The character after the name must be '=', so
// KVR_HOME does not match KVR_HOME_X=1. An entry "NAME=" gives an empty string, not nullopt, and
// the size test keeps the index in range.
std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env)
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

// Uses the same match as env_value but drops every matching entry, so a repeated name cannot
// survive in what the child receives.
void env_remove(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& entry) {
    return entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=';
  });
}

// Decimal digits without a leading zero: "0" and "10" pass, "01" and the empty string do not. It
// serves both the version parts and the step counts found in message bodies.
bool is_number(std::string_view text) {
  return !text.empty() && (text.size() == 1 || text[0] != '0') &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// MAJOR.MINOR.PATCH with an optional pre-release or build suffix: enough to
// tell the suite's versions from its "not-a-version".
bool is_semver(std::string_view text) {
  // The first '-' or '+' ends the numeric core, so "1.10.9-rc.1" is cut to "1.10.9" and the dot in
  // the suffix does not count as a fourth part. Without a suffix, cut is npos and substr takes the
  // whole text.
  const auto cut = text.find_first_of("-+");
  std::string_view core = text.substr(0, cut);
  for (int part = 0; part < 3; ++part) {
    const auto dot = core.find('.');
    if ((part < 2) == (dot == std::string_view::npos)) return false;
    if (!is_number(core.substr(0, dot))) return false;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  if (cut == std::string_view::npos) return true;
  const std::string_view suffix = text.substr(cut + 1);
  // An empty suffix is refused, so "1.2.3-" is not a version. Later '-' and '+' are accepted, as
  // in "1.0.0-a+b". The cast is needed because isalnum is undefined for negative char values.
  return !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
  });
}

fs::path sentinel_path(const Context& c) {
  return c.home / "last-seen-version.json";
}
fs::path veskery(const Context& c) {
  return c.home / "veskery";
}

// A veskery directory that does not exist sets ec and yields an empty list instead of an
// exception. The order of the result is whatever the file system gives, so callers must not rely
// on it.
std::vector<fs::path> perch_dirs(const Context& c) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  for (fs::directory_iterator it(veskery(c), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory()) dirs.push_back(it->path());
  return dirs;
}

// Which path of vesk this run takes, judged from what the suite laid out.
Situation classify(const Context& c) {
  // The tests below run in sequence and the first match decides. With VESK_ECHO_COMMUNE set to 1
  // the path is guard even if the payload also has stop_hook_active, and neither case looks at the
  // sentinel.
  Situation s;
  if (c.args.empty()) return s;
  if (c.args[0] == "version-remind") {
    if (c.args.size() < 2)
      s.path = Path::remind_missing;
    else
      s.path = is_semver(c.args[1]) ? Path::remind_valid : Path::remind_invalid;
    return s;
  }
  if (c.args[0] != "hook-idle") return s;
  if (env_value(c.env, "VESK_ECHO_COMMUNE") == "1") {
    s.path = Path::guard;
    return s;
  }
  // With exceptions turned off, unparsable input becomes a discarded value, which is not an
  // object. It therefore passes the next test and ends as no_perch, together with a payload that
  // lacks session_id.
  const auto payload = nlohmann::json::parse(c.input, nullptr, false);
  // The is_object test has to come first, because value() throws when called on anything but an
  // object.
  if (payload.is_object() && payload.value("stop_hook_active", false) == true) {
    s.path = Path::active;
    return s;
  }
  if (!payload.is_object() || !payload.contains("session_id")) {
    s.path = Path::no_perch;
    return s;
  }
  const auto sentinel = read_file(sentinel_path(c));
  if (!sentinel) {
    s.path = Path::first_install;
    return s;
  }
  const auto stored = nlohmann::json::parse(*sentinel, nullptr, false);
  // Covers text that is not JSON as well as JSON of the wrong shape: {"version":5} is
  // malformed_json, while {"version":"not-a-version"} gets past this test and becomes
  // malformed_value below.
  if (!stored.is_object() || !stored.contains("version") || !stored["version"].is_string()) {
    s.path = Path::malformed_json;
    return s;
  }
  const std::string version = stored["version"];
  if (!is_semver(version)) {
    s.path = Path::malformed_value;
    return s;
  }
  // A plain text comparison with no notion of older or newer. A stored 1.10.9 against a package
  // version of 1.10.10 is an emission, and so is the reverse.
  if (version == c.package_version) {
    s.path = Path::equal;
    return s;
  }
  s.path = Path::emission;
  const auto changelog = read_file(c.home / "CHANGELOG.md").value_or("");
  // Looks for a heading such as "## [1.10.10]". A changelog that cannot be read counts as empty
  // text, so floor is then true.
  s.floor = changelog.find("## [" + c.package_version + "]") == std::string::npos;
  const std::string session = payload["session_id"].is_string() ? payload["session_id"] : "";
  for (const auto& dir : perch_dirs(c)) {
    const auto info =
        nlohmann::json::parse(read_file(dir / "info.json").value_or(""), nullptr, false);
    // Both the session and the mode "live" must match. A directory without a readable info.json
    // parses to a discarded value and is skipped. If several perches match, the last one visited
    // is kept.
    if (info.is_object() && info.value("session_id", "") == session &&
        info.value("mode", "") == "live")
      s.live_perch = dir.filename().string();
  }
  return s;
}

// The real vesk, run with the (possibly altered) inputs; its outcome becomes ours.
void run_real(Context& c) {
  // Everything the child gets comes from the context, so an action alters args, env or input
  // before calling this. Output and exit must be bent afterwards, because the lines below
  // overwrite out, err and the exit code.
  auto outcome = suite::run_process(
      {.program = FAULTS_REAL_VESK, .arguments = c.args, .environment = c.env, .input = c.input});
  if (!outcome) fail("running the real vesk: " + outcome.error());
  c.out = outcome->output;
  c.err = outcome->error_output;
  if (auto code = outcome->status.code()) {
    c.exit_code = *code;
  } else {
    c.kill_signal = outcome->status.signal().value_or(0);
  }
}

// --- spool surgery, all through bound parameters ---

class Database {
 public:
  // The create flag lets queue_into_new_perch start a spool from nothing. The other users open
  // files that are already there, found through spools or made by VACUUM INTO.
  explicit Database(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      fail("cannot open " + path.string());
    // Waits up to five seconds for a lock held by another connection, where SQLite would otherwise
    // report a busy database at once.
    sqlite3_busy_timeout(db_, 5000);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { sqlite3_close(db_); }

  // Runs one statement with text parameters; returns the rows as texts.
  std::vector<std::vector<std::string>> query(const std::string& sql,
                                              const std::vector<std::string>& params = {}) {
    sqlite3_stmt* statement = nullptr;
    // The tail pointer is null, so just the first statement in the text is compiled. Callers pass
    // one statement per call.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      fail(fmt::format("prepare {}: {}", sql, sqlite3_errmsg(db_)));
    // SQLite numbers parameters from 1, hence i + 1, so params[0] fills ?1. SQLITE_TRANSIENT makes
    // SQLite take its own copy of the bytes.
    for (std::size_t i = 0; i < params.size(); ++i)
      sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].data(),
                        static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    std::vector<std::vector<std::string>> rows;
    int step = 0;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        // The text must be fetched before its byte count, since fetching may convert the value and
        // change its length. An SQL NULL gives a null pointer, which becomes an empty string here.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row.emplace_back(
            text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i)))
                 : std::string());
      }
      rows.push_back(std::move(row));
    }
    // Finalized before the result is checked, so that a failure thrown on the next line does not
    // leave a statement behind that would stop the connection from closing.
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) fail(fmt::format("step {}: {}", sql, sqlite3_errmsg(db_)));
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Call this after run_real. It fails instead of returning an empty list, so a fault with nothing
// to act on ends the run with 97 rather than passing as if it had been applied. Perches without a
// spool.db are skipped.
std::vector<fs::path> spools(const Context& c) {
  std::vector<fs::path> found;
  for (const auto& dir : perch_dirs(c))
    if (fs::exists(dir / "spool.db")) found.push_back(dir / "spool.db");
  if (found.empty()) fail("the real vesk queued nothing to bend");
  return found;
}

// Rewrites the body of every version-change row; the log gets the newest one.
template <typename Edit>
void edit_bodies(Context& c, Edit edit) {
  // Overwritten for each row. Within a spool the rows come in id order, so the highest id stays;
  // with several spools the last one visited decides. If no row matches, an empty body is logged.
  std::string newest;
  for (const auto& spool : spools(c)) {
    Database db(spool);
    // query returns the rows as a finished vector, so the updates in the loop cannot disturb the
    // selection they came from.
    for (const auto& row : db.query("SELECT id, body FROM messages WHERE from_id = "
                                    "'version-change' ORDER BY id")) {
      newest = edit(row[1]);
      db.query("UPDATE messages SET body = ?1 WHERE id = ?2", {newest, row[0]});
    }
  }
  c.products.add("body", newest);
}

// Each search resumes after the inserted text, so a replacement may contain the text it replaces.
// step_count_zero_beside_floored needs this: its replacement starts with the very element searched
// for, and resuming at the match would loop forever. The searched text must not be empty. If it is
// not found, the text comes back unchanged.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// count maps the old number to the new one and is called for each step_count element that holds a
// plain number. With n + 1, <step_count>9</step_count> becomes <step_count>10</step_count>.
template <typename Count>
void edit_step_count(Context& c, Count count) {
  constexpr std::string_view open = "<step_count>", close = "</step_count>";
  edit_bodies(c, [&](std::string body) {
    // Resuming at at + 1 steps past the tag just handled and stays correct when the number has
    // changed length, as from 9 to 10. The continue below also goes through this step, so an
    // element with other content is left alone and the search moves on.
    for (std::size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
      const std::size_t digits = at + open.size();
      const std::size_t end = body.find(close, digits);
      if (end == std::string::npos ||
          !is_number(std::string_view(body).substr(digits, end - digits)))
        continue;
      // Rebuilt rather than replaced in place: g++ 12 at -O3 takes replace()'s
      // self-overlap path for a possible alias and warns (-Wrestrict).
      const std::string number =
          std::to_string(count(std::stoi(body.substr(digits, end - digits))));
      body = body.substr(0, digits) + number + body.substr(end);
    }
    return body;
  });
}

// Inserts before the first closing tag, which keeps the text inside the block. A body without that
// tag gets the text at its end.
void insert_before_closing_tag(Context& c, const std::string& text) {
  edit_bodies(c, [&](std::string body) {
    const auto at = body.find("</kvr-version-changelog>");
    body.insert(at == std::string::npos ? body.size() : at, text);
    return body;
  });
}

// The side files go along with the database, so no write-ahead log or journal is left without it.
// fs::remove just returns false for a file that does not exist, so no check is needed.
void remove_spools(Context& c) {
  for (const auto& spool : spools(c))
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(spool.string() + suffix);
}

// Copies each version-change row inside its own spool, so one row becomes two with the same
// content.
void duplicate_rows(Context& c) {
  for (const auto& spool : spools(c)) {
    Database db(spool);
    std::vector<std::string> columns;
    // The column names are read from the table, so the copy follows whatever schema the real vesk
    // created. id is left out so that the copy does not repeat the original's, and the quotes
    // allow names that are SQL keywords.
    for (const auto& row : db.query("SELECT name FROM pragma_table_info('messages')"))
      if (row[0] != "id") columns.push_back("\"" + row[0] + "\"");
    const std::string list = fmt::format("{}", fmt::join(columns, ", "));
    // The same list names the target and the source columns, which keeps each value in its own
    // column.
    db.query(
        fmt::format("INSERT INTO messages ({0}) SELECT {0} FROM messages WHERE from_id = "
                    "'version-change'",
                    list));
  }
}

// Requires a run that classify matched to a live perch. The faults that use it are gated by
// on_live; the check stops any other caller from getting the veskery directory itself as the path.
fs::path live_dir(const Context& c) {
  if (c.situation.live_perch.empty()) fail("no live perch in this run");
  return veskery(c) / c.situation.live_perch;
}

// Splits the live spool in two. VACUUM INTO writes a full copy, schema included, into the sibling;
// then the live spool loses its version-change rows and the sibling loses the others. The sibling
// directory must exist already, and VACUUM INTO refuses a target file that has content.
void move_to_psyche_sibling(Context& c) {
  const fs::path live = live_dir(c);
  const fs::path sibling = veskery(c) / (c.situation.live_perch + "-psyche");
  {
    Database db(live / "spool.db");
    db.query("VACUUM INTO ?1", {(sibling / "spool.db").string()});
    db.query("DELETE FROM messages WHERE from_id = 'version-change'");
  }
  Database sibling_db(sibling / "spool.db");
  sibling_db.query("DELETE FROM messages WHERE from_id <> 'version-change'");
}

// Builds a perch that no session owns: a directory with a spool and no info.json. The table has
// just the columns this row needs, and the directory goes into the log as "path".
void queue_into_new_perch(Context& c) {
  const fs::path ghost = veskery(c) / "ghost-perch";
  fs::create_directories(ghost);
  Database db(ghost / "spool.db");
  db.query("CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT, body TEXT)");
  db.query("INSERT INTO messages (from_id, body) VALUES (?1, ?2)",
           {"version-change", "<kvr-version-changelog>queued nowhere</kvr-version-changelog>"});
  c.products.add("path", ghost.string());
}

void write_sentinel(Context& c, std::string_view text) {
  write_file(sentinel_path(c), text);
}

// The sentinel's bytes before the real run, written back after it.
void restore_sentinel_after_real(Context& c, std::string_view before_text = {}) {
  // If there was no sentinel before, nothing is put back and the real run's result stays. With
  // before_text the real vesk sees a substitute: equal_announces shows it 1.10.9, so that it
  // announces, and afterwards the original bytes return.
  const auto before = read_file(sentinel_path(c));
  if (!before_text.empty()) write_sentinel(c, before_text);
  run_real(c);
  if (before) write_sentinel(c, *before);
}

// The real vesk still runs, so its effects on the sentinel and the spools remain; just the output
// and the exit code are replaced. Callers that want other output or a signal set it after this
// returns, since it clears out.
void force_exit(Context& c, int code) {
  run_real(c);
  c.out.clear();
  c.err = "vesk: simulated failure\n";
  c.exit_code = code;
}

using Applies = bool (*)(const Situation&);
using Action = void (*)(Context&);

// One row of the fault table. name is what vesk.fault must contain, and action is responsible for
// calling run_real itself if the real vesk is to run. Both functions are plain pointers, so the
// lambdas in the table cannot capture.
struct Fault {
  std::string_view name;
  Applies applies;
  Action action;
};

// True if the run took any of the listed paths. The fold expands to a chain of comparisons, so
// on<Path::equal, Path::guard> accepts either one.
template <Path... paths>
bool on(const Situation& s) {
  return ((s.path == paths) || ...);
}
bool anywhere(const Situation&) {
  return true;
}
bool on_floor(const Situation& s) {
  return s.path == Path::emission && s.floor;
}
bool on_live(const Situation& s) {
  return s.path == Path::emission && !s.live_perch.empty();
}

void passthrough(Context& c) {
  run_real(c);
}

void leak_stdout(Context& c) {
  run_real(c);
  c.out += "vesk: idle\n";
}

void echo_sentinel(Context& c) {
  // Read before the real run, which may replace the sentinel; read afterwards, it could show the
  // new content instead of the malformed text that this fault echoes.
  const auto sentinel = read_file(sentinel_path(c)).value_or("");
  run_real(c);
  c.out += "vesk: ignoring stored version " + sentinel + "\n";
}

// clang-format off
const Fault kFaults[] = {
  // Stand-ins that must pass: the suite is not stricter than it says.
  {"none", anywhere, passthrough},
  {"blank_output", anywhere, [](Context& c) { run_real(c); c.out += " \n\t \n"; c.err += "vesk: chatter on stderr\n"; }},
  {"sentinel_rewritten_identically", on<Path::equal, Path::no_perch, Path::active, Path::guard>,
   [](Context& c) { restore_sentinel_after_real(c); }},
  {"grandchild_holds_stdout", on<Path::equal>, [](Context& c) { run_real(c); c.linger = Linger{1000, ""}; }},
  {"grandchild_late_output", on<Path::equal>, [](Context& c) { run_real(c); c.linger = Linger{1000, "late output from a grandchild\n"}; }},
  // stdin_unread is handled before standard input is read: see main.

  // Standard output on each path.
  {"stdout_on_equal", on<Path::equal>, leak_stdout},
  {"stdout_on_first_install", on<Path::first_install>, [](Context& c) { run_real(c); c.out += "vesk: first install of 1.10.10\n"; c.err += "vesk: wrote sentinel\n"; }},
  {"stdout_on_malformed_value", on<Path::malformed_value>, echo_sentinel},
  {"stdout_on_malformed_json", on<Path::malformed_json>, echo_sentinel},
  {"stdout_on_no_perch", on<Path::no_perch>, leak_stdout},
  {"stdout_on_stop_hook_active", on<Path::active>, leak_stdout},
  {"stdout_on_guard", on<Path::guard>, leak_stdout},
  {"stdout_on_emission", on<Path::emission>, [](Context& c) { run_real(c); c.out += "<kvr-version-changelog>\xff upgraded</kvr-version-changelog>\n"; }},

  // A non-zero exit on each path.
  {"exit_on_equal", on<Path::equal>, [](Context& c) { force_exit(c, 3); }},
  {"exit_on_first_install", on<Path::first_install>, [](Context& c) { force_exit(c, 3); c.out = "partial\n"; }},
  {"killed_on_first_install", on<Path::first_install>, [](Context& c) { force_exit(c, 0); c.kill_signal = SIGKILL; }},
  {"exit_on_malformed", on<Path::malformed_value>, [](Context& c) { force_exit(c, 3); }},
  {"exit_on_no_perch", on<Path::no_perch>, [](Context& c) { force_exit(c, 3); }},
  {"exit_on_stop_hook_active", on<Path::active>, [](Context& c) { force_exit(c, 3); }},
  {"exit_on_guard", on<Path::guard>, [](Context& c) { force_exit(c, 3); }},
  {"exit_on_emission", on<Path::emission>, [](Context& c) { force_exit(c, 3); }},

  // Guards.
  {"guard_ignored", on<Path::guard>, [](Context& c) { env_remove(c.env, "VESK_ECHO_COMMUNE"); run_real(c); }},
  {"guard_after_sentinel_write", on<Path::guard>, [](Context& c) { write_sentinel(c, "{\"version\":\"1.10.10\"}"); run_real(c); }},
  {"stop_hook_active_ignored", on<Path::active>, [](Context& c) { c.input = "{\"session_id\":\"test-session\"}"; run_real(c); }},
  {"stop_hook_active_after_sentinel_write", on<Path::active>, [](Context& c) { write_sentinel(c, "{\"version\":\"1.10.10\"}"); run_real(c); }},

  // First install.
  {"first_install_announces", on<Path::first_install>, [](Context& c) { write_sentinel(c, "{\"version\":\"1.10.9\"}"); run_real(c); }},
  {"first_install_writes_no_sentinel", on<Path::first_install>, [](Context& c) { run_real(c); fs::remove(sentinel_path(c)); c.err += "vesk: sentinel skipped\n"; }},
  {"first_install_writes_old_version", on<Path::first_install>, [](Context& c) { run_real(c); write_sentinel(c, "{\"version\":\"1.10.9\"}"); }},

  // Malformed sentinels.
  {"malformed_announces", on<Path::malformed_value>, [](Context& c) { write_sentinel(c, "{\"version\":\"1.10.9\"}"); run_real(c); }},
  {"malformed_json_announces", on<Path::malformed_json>, [](Context& c) { write_sentinel(c, "{\"version\":\"1.10.9\"}"); run_real(c); }},
  {"malformed_sentinel_kept", on<Path::malformed_value>, [](Context& c) { restore_sentinel_after_real(c); }},
  {"malformed_json_sentinel_kept", on<Path::malformed_json>, [](Context& c) { restore_sentinel_after_real(c); }},
  {"malformed_sentinel_deleted", on<Path::malformed_value>, [](Context& c) { run_real(c); fs::remove(sentinel_path(c)); }},
  {"malformed_garbage_retained", on<Path::malformed_value>, [](Context& c) { run_real(c); write_sentinel(c, "{\"version\":\"1.10.10\",\"previous\":\"$(echo pwned)\"}"); }},

  // Equal version.
  {"equal_announces", on<Path::equal>, [](Context& c) { restore_sentinel_after_real(c, "{\"version\":\"1.10.9\"}"); }},
  {"equal_rewritten_in_another_layout", on<Path::equal>, [](Context& c) { run_real(c); write_sentinel(c, "{\n  \"version\": \"1.10.10\"\n}\n"); }},

  // No perch.
  {"no_perch_writes_sentinel", on<Path::no_perch>, [](Context& c) { run_real(c); write_sentinel(c, "{\"version\":\"1.10.10\"}"); }},
  {"no_perch_queues_in_new_perch", on<Path::no_perch>, [](Context& c) { run_real(c); queue_into_new_perch(c); }},

  // Emission: sentinel, spool, markers.
  {"emission_leaves_sentinel_stale", on<Path::emission>, [](Context& c) { restore_sentinel_after_real(c); }},
  {"emission_deletes_sentinel", on<Path::emission>, [](Context& c) { run_real(c); fs::remove(sentinel_path(c)); }},
  {"emission_spool_removed", on<Path::emission>, [](Context& c) { run_real(c); remove_spools(c); }},
  {"from_id_letter_case", on<Path::emission>, [](Context& c) {
     run_real(c);
     // Changes just the spelling of the sender; the rows and their bodies stay. The temporary
     // Database closes at the end of each pass.
     for (const auto& spool : spools(c))
       Database(spool).query("UPDATE messages SET from_id = ?1 WHERE from_id = 'version-change'", {"Version-Change"});
   }},
  {"block_in_psyche_sibling", on_live, [](Context& c) { run_real(c); move_to_psyche_sibling(c); }},
  {"more_done_in_sibling", on_live, [](Context& c) { run_real(c); write_file(veskery(c) / (c.situation.live_perch + "-psyche") / ".more-done", ""); }},
  {"more_done_in_live_perch", on_live, [](Context& c) { run_real(c); write_file(live_dir(c) / ".more-done", ""); }},
  {"two_rows", on<Path::emission>, [](Context& c) { run_real(c); duplicate_rows(c); }},

  // Step count.
  {"step_count_zero", on<Path::emission>, [](Context& c) { run_real(c); edit_step_count(c, [](int) { return 0; }); }},
  {"step_count_off_by_one", on<Path::emission>, [](Context& c) { run_real(c); edit_step_count(c, [](int n) { return n + 1; }); }},
  {"step_count_not_floored", on_floor, [](Context& c) { run_real(c); edit_step_count(c, [](int) { return 0; }); }},
  {"step_count_zero_beside_floored", on_floor, [](Context& c) {
     run_real(c);
     // The floored count of 1 stays in the body and a raw 0 is added next to it, so a check that
     // looks just for the 1 would still find it.
     edit_bodies(c, [](const std::string& b) { return replace_all(b, "<step_count>1</step_count>", "<step_count>1</step_count> (raw <step_count>0</step_count>)"); });
   }},

  // Each required substring missing.
  {"missing_opening_tag", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return replace_all(b, "<kvr-version-changelog>", "<kvr-version-changelog-v2>"); }); }},
  {"missing_closing_tag", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return replace_all(b, "</kvr-version-changelog>", "</kvr-version-changelog-v2>"); }); }},
  {"missing_old", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return replace_all(b, "<old>1.10.9</old>", "<old>v1.10.9</old>"); }); }},
  {"missing_new", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return replace_all(b, "<new>1.10.10</new>", "<new>v1.10.10</new>"); }); }},
  {"missing_step_count", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return replace_all(b, "<step_count>1</step_count>", "<step_count>one</step_count>"); }); }},
  {"missing_changelog_path", on<Path::emission>, [](Context& c) {
     run_real(c);
     // The search below is for the literal text $CLAUDE_PLUGIN_ROOT, which nothing expands here.
     // The replacement has the home directory written out, so the element is still present but no
     // longer has the expected content.
     const std::string expanded = "<changelog_path>" + c.home.string() + "/CHANGELOG.md</changelog_path>";
     edit_bodies(c, [&](const std::string& b) { return replace_all(b, "<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>", expanded); });
   }},
  {"missing_quotes_full", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return replace_all(b, "\"Yes, full changelog\"", "Yes, full changelog"); }); }},
  {"missing_quotes_highlights", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return replace_all(b, "\"Yes, highlights only\"", "Yes, highlights only"); }); }},
  {"missing_quotes_skip", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return replace_all(b, "\"Skip\"", "Skip"); }); }},
  {"missing_read_instruction", on<Path::emission>, [](Context& c) {
     run_real(c);
     // The leading word "read " limits the edit to the instruction. The changelog_path element,
     // where the variable follows the tag directly, keeps its text, so this fault and
     // missing_changelog_path stay separate.
     const std::string expanded = "read " + c.home.string() + "/CHANGELOG.md";
     edit_bodies(c, [&](const std::string& b) { return replace_all(b, "read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md", expanded); });
   }},
  {"missing_bts_heading", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return replace_all(b, "### BTS", "### Behind the scenes"); }); }},
  {"missing_bts_term", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return replace_all(b, "behind-the-scenes", "behind the scenes"); }); }},

  // Each placeholder left in.
  {"placeholder_old", on<Path::emission>, [](Context& c) { run_real(c); insert_before_closing_tag(c, "Upgraded from {old}.\n"); }},
  {"placeholder_new", on<Path::emission>, [](Context& c) { run_real(c); insert_before_closing_tag(c, "Upgraded to {new}.\n"); }},
  {"placeholder_step_count", on<Path::emission>, [](Context& c) { run_real(c); insert_before_closing_tag(c, "Steps: {step_count}.\n"); }},
  {"placeholder_old_date", on<Path::emission>, [](Context& c) { run_real(c); insert_before_closing_tag(c, "Old release: {old_date}.\n"); }},
  {"placeholder_new_date", on<Path::emission>, [](Context& c) { run_real(c); insert_before_closing_tag(c, "New release: {new_date}.\n"); }},

  // Envelope.
  {"init_signoff_envelope", on<Path::emission>, [](Context& c) { run_real(c); edit_bodies(c, [](const std::string& b) { return "<EVENT Type=\"init_signoff\">" + b + "</EVENT>"; }); }},

  // version-remind.
  {"remind_missing_arg_exits_0", on<Path::remind_missing>, [](Context& c) { run_real(c); c.exit_code = 0; }},
  {"remind_missing_arg_silent", on<Path::remind_missing>, [](Context& c) { run_real(c); c.err.clear(); }},
  {"remind_non_semver_exits_2", on<Path::remind_invalid>, [](Context& c) { run_real(c); c.exit_code = 2; }},
  {"remind_non_semver_killed", on<Path::remind_invalid>, [](Context& c) { run_real(c); c.kill_signal = SIGKILL; }},
  {"remind_non_semver_without_word", on<Path::remind_invalid>, [](Context& c) { run_real(c); c.err = "vesk: invalid version: " + c.args[1] + "\n"; }},
  {"remind_non_semver_empty_sentinel", on<Path::remind_invalid>, [](Context& c) { run_real(c); write_sentinel(c, ""); }},
  {"remind_rollback_blank_after_colon", on<Path::remind_valid>, [](Context& c) { run_real(c); write_sentinel(c, "{\"version\": \"" + c.args[1] + "\"}"); }},
  {"remind_rollback_refused", on<Path::remind_valid>, [](Context& c) { c.err = "vesk: refusing to roll back to " + c.args[1] + "\n"; c.exit_code = 1; }},
  {"remind_rollback_ignored", on<Path::remind_valid>, [](Context&) {}},
  {"remind_rollback_sentinel_removed", on<Path::remind_valid>, [](Context& c) { run_real(c); fs::remove(sentinel_path(c)); }},
};
// clang-format on

const char* path_name(Path path) {
  // There is no default case, so a compiler that checks switches over enums can point out a value
  // added to Path without a name here.
  switch (path) {
    case Path::remind_missing:
      return "remind_missing";
    case Path::remind_invalid:
      return "remind_invalid";
    case Path::remind_valid:
      return "remind_valid";
    case Path::guard:
      return "guard";
    case Path::active:
      return "active";
    case Path::no_perch:
      return "no_perch";
    case Path::first_install:
      return "first_install";
    case Path::malformed_value:
      return "malformed_value";
    case Path::malformed_json:
      return "malformed_json";
    case Path::equal:
      return "equal";
    case Path::emission:
      return "emission";
    case Path::other:
      return "other";
  }
  return "?";
}

// Must run before the fault's action, so that the files logged are those the run was given and not
// what the real vesk made of them. With input_read false the stdin field is left out altogether,
// which differs from an empty input.
void record_inputs(const Context& c, faults::Record& record, bool input_read) {
  record.add("pid", std::to_string(::getpid()));
  record.add("ppid", std::to_string(::getppid()));
  for (const auto& arg : c.args) record.add("arg", arg);
  for (const auto& entry : c.env) record.add("env", entry);
  if (input_read) record.add("stdin", c.input);
  std::error_code ec;
  // Without a home directory the record ends here, with the process ids, arguments, environment
  // and input already in it.
  if (c.home.empty() || !fs::is_directory(c.home, ec)) return;
  record.add("home", c.home.string());
  std::vector<std::pair<std::string, fs::path>> entries;
  for (fs::recursive_directory_iterator it(c.home, ec), end; !ec && it != end; it.increment(ec))
    entries.emplace_back(fs::relative(it->path(), c.home).string(), it->path());
  // Directory iteration has no fixed order; sorting by relative path makes records comparable
  // between runs. A directory also comes before its contents, because its path is a prefix of
  // theirs.
  std::sort(entries.begin(), entries.end());
  for (const auto& [relative, path] : entries) {
    if (fs::is_directory(path)) {
      record.add("dir", relative);
    } else {
      record.add("file", relative);
      // Goes straight after the "file" field it belongs to; that order is what ties the content to
      // the name.
      record.add("bytes", read_file(path).value_or("<unreadable>"));
    }
  }
}

void append_log(const fs::path& log, const faults::Record& record) {
  const std::string text = faults::encode(record);
  // One write on an O_APPEND descriptor: a record never interleaves with another.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open " + log.string());
  // write_all is not used here, because a second write could land after another process's record.
  // A short count is treated as an error instead of being continued.
  const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) fail("short write to " + log.string());
}

// Continues after partial writes and gives up quietly on an error. With SIGPIPE ignored in main, a
// reader that has gone away shows up here as a failed write and does not end the process.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The grandchild's whole life: argv[1] is the delay in milliseconds and argv[2] the text to write
// afterwards. While it sleeps, its copy of standard output stays open, so a reader waiting for the
// end of the pipe waits too.
int linger_main(int argc, char** argv) {
  const int milliseconds = argc > 1 ? std::atoi(argv[1]) : 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  if (argc > 2) write_all(1, argv[2]);
  return 0;
}

int standin_main(int argc, char** argv) {
  Context c;
  // Resolves the running file itself and not argv[0], which may be a bare name or a relative path,
  // so the files beside the copy are found however it was started.
  c.self_dir = fs::read_symlink("/proc/self/exe").parent_path();
  for (int i = 1; i < argc; ++i) c.args.emplace_back(argv[i]);
  c.env = suite::current_environment();
  c.home = env_value(c.env, "KVR_HOME").value_or("");
  c.package_version = env_value(c.env, "KVR_OVERRIDE_PKG_VERSION").value_or("");
  std::string fault_name = read_file(c.self_dir / "vesk.fault").value_or("none");
  // Lets vesk.fault be written with a trailing newline or spaces; the name must match a table
  // entry exactly.
  while (!fault_name.empty() && (fault_name.back() == '\n' || fault_name.back() == ' '))
    fault_name.pop_back();
  faults::Record record;
  // Logged before stdin_unread may be turned into "none" below, so the record keeps the name that
  // was asked for.
  record.add("fault", fault_name);

  // A stand-in that leaves its input unread: on the equal path there is
  // nothing to do, so it closes standard input at once and exits 0.
  if (fault_name == "stdin_unread" && !c.args.empty() && c.args[0] == "hook-idle") {
    const auto sentinel = read_file(sentinel_path(c));
    // classify cannot be used here, because it needs the input that this fault leaves unread. The
    // sentinel is compared byte for byte with the compact layout, so one with extra blanks goes on
    // to the normal run.
    if (sentinel && *sentinel == "{\"version\":\"" + c.package_version + "\"}") {
      ::close(0);
      record_inputs(c, record, false);
      record.add("applied", "1");
      record.add("status", "exit 0");
      append_log(c.self_dir / "vesk.log", record);
      return 0;
    }
  }
  if (fault_name == "stdin_unread") fault_name = "none";

  // Reads to the end of input, so it waits until the writer closes its side of the pipe.
  c.input.assign(std::istreambuf_iterator<char>(std::cin), {});
  record_inputs(c, record, true);
  // Done before any action, since several of them rewrite the sentinel or the input first and
  // would change the answer.
  c.situation = classify(c);
  record.add("path", path_name(c.situation.path));

  const Fault* fault = nullptr;
  for (const auto& candidate : kFaults)
    if (candidate.name == fault_name) fault = &candidate;
  // A misspelt name ends the run with 97 instead of silently behaving like the real vesk.
  if (!fault) fail("unknown fault " + fault_name);
  const bool applies = fault->applies(c.situation);
  record.add("applied", applies ? "1" : "0");
  if (applies) {
    fault->action(c);
  } else {
    // The fault is meant for another path, so the real vesk runs with unaltered inputs and
    // "applied" is logged as 0.
    run_real(c);
  }

  for (const auto& field : c.products.fields()) record.add(field.tag, field.data);
  record.add("out", c.out);
  record.add("err", c.err);
  record.add("status", c.kill_signal ? fmt::format("signal {}", c.kill_signal)
                                     : fmt::format("exit {}", c.exit_code));
  // Written before any output and before the signal is raised. A process killed with SIGKILL could
  // not log afterwards, and whoever has seen our output can already find the record.
  append_log(c.self_dir / "vesk.log", record);

  write_all(1, c.out);
  write_all(2, c.err);
  if (c.linger) {
    // Starts this same executable again; the special argv0 sends it to linger_main. It comes after
    // our own output, so the late text follows it, and it gets our current environment, not the
    // edited c.env.
    auto started = suite::start_detached(
        {.program = "/proc/self/exe",
         .arguments = {std::to_string(c.linger->milliseconds), c.linger->late_output},
         .environment = suite::current_environment(),
         .input = std::nullopt,
         .argv0 = std::string(kLingerMode)});
    if (!started) fail(started.error());
  }
  // The last step, because SIGKILL does not return: the record, the output and the grandchild must
  // all be in place by now.
  if (c.kill_signal) ::kill(::getpid(), c.kill_signal);
  return c.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  // The real vesk may exit without reading the payload we pass on.
  ::signal(SIGPIPE, SIG_IGN);
  // Decided before anything else, so the grandchild reads no fault file, runs no vesk and adds no
  // record to the log.
  if (argc > 0 && std::string_view(argv[0]) == kLingerMode) return linger_main(argc, argv);
  try {
    return standin_main(argc, argv);
  } catch (const StandinError& error) {
    std::cerr << "vesk stand-in: " << error.message << "\n";
    return 97;
  } catch (const std::exception& error) {
    // Catches what the libraries throw, such as file system errors, JSON type errors or a step
    // count too large for stoi. It gives the same exit code as StandinError.
    std::cerr << "vesk stand-in: " << error.what() << "\n";
    return 97;
  }
}
