// Every conformance case catches the fault it exists for. Each row runs the
// suite once, one case at a time, beside a stand-in for vesk that carries one
// fault, and requires exit status 101, exactly the listed cases FAILED, every
// other case ok, and each failing case's message byte for byte (the values a
// message inserts come from the stand-in's log of what it printed and queued).
// The few rows without failures show that the suite is no stricter than its
// contract: blank output, chatter on standard error, a lingering grandchild.
//
// Every row also checks what each vesk child was given: arguments, payload,
// environment (against the suite's own, which the rows start with the
// variables the suite must override, remove or pass on) and every file of its
// fresh sandbox home; and that the suite's TMPDIR is empty again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tests/faults/suite_run.h"

namespace fs = std::filesystem;

namespace faults {
namespace {

// ---- what each run must be given ----

const std::string kChangelog =
    "# Changelog\n\n"
    "## [1.10.10] - 2026-05-16\n\n- Multi-step test entry for 1.10.10.\n\n"
    "## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n\n"
    "## [1.10.8] - 2026-05-14\n\n- Entry for 1.10.8.\n\n"
    "## [1.10.7] - 2026-05-13\n\n- Entry for 1.10.7.\n\n"
    "## [1.10.6] - 2026-05-12\n\n- Entry for 1.10.6.\n\n"
    "## [1.10.5] - 2026-05-11\n\n- Entry for 1.10.5.\n";
// Has the old version's entry, 1.10.9, but none for the new 1.10.10. A count of the entries newer
// than 1.10.9 therefore gives 0 here, which is what makes the floor to 1 visible in the floor
// situation.
const std::string kOneEntryChangelog =
    "# Changelog\n\n## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n";

// Doubled braces are literal in a format string, so 1.10.9 gives {"version":"1.10.9"} without
// blanks or a line end. The exact bytes matter: the same text is compared with files and built
// into expected messages.
std::string sentinel(std::string_view version) {
  return fmt::format("{{\"version\":\"{}\"}}", version);
}

// Relative path -> bytes; nothing for a directory.
using Files = std::map<std::string, std::optional<std::string>>;

// Adds what one perch consists of, under paths relative to the sandbox home. Calling it twice on
// the same map is fine: the second perch only writes the shared parent directory's entry again.
void lay_perch(Files& files, const std::string& id, std::string_view mode, std::string_view session,
               std::string_view state, const std::string& pid) {
  files["veskery"] = std::nullopt;
  files["veskery/" + id] = std::nullopt;
  // An empty string is a file without bytes, which is not the same as the empty optional of a
  // directory.
  files["veskery/" + id + "/ready"] = "";
  // The process id goes in twice, as pid and parent_pid, without quotes because both are JSON
  // numbers. The start time is fixed text, so the whole file can be predicted once the suite's
  // process id is known.
  files["veskery/" + id + "/info.json"] = fmt::format(
      "{{\"vesk_id\":\"{}\",\"started\":\"2026-05-17 00:00:00 PDT\",\"pid\":{},\"parent_pid\":{},"
      "\"mode\":\"{}\",\"session_id\":\"{}\",\"state\":\"{}\",\"project_history\":[]}}",
      id, pid, pid, mode, session, state);
}

// Selects the branches in expected_env. Both hook kinds drop the session variables, and
// hook_idle_guard then puts one of them back. remind_without_version leaves the version override
// unset; the other three pin it to 1.10.10.
enum class EnvKind { hook_idle, hook_idle_guard, remind_without_version, remind_with_version };

// What the sandbox home holds when the child starts. A member left at its default adds nothing, so
// {} describes an empty home, as the first two version-remind situations need.
struct Fixtures {
  std::string perch;  // listening perch id, or "" for none
  bool live = false;  // the live pair "test-live" instead
  std::optional<std::string> changelog;
  std::optional<std::string> sentinel;
};

// One kind of run; the cases that start a run of this kind, in table order.
struct Situation {
  // Failure::situation refers to this text and classify_runs groups by it, so it must be unique;
  // two situations with one key would have their runs counted together.
  std::string_view key;
  // The position of a case here is also the index of its run among the runs of this kind. The
  // order must therefore follow the order in which the suite runs the cases, or a message is
  // checked against another case's values.
  std::vector<std::string_view> cases;
  std::vector<std::string> args;
  std::string input;
  EnvKind env;
  Fixtures fixtures;
};

// The session id equals the one expected_files puts into a listening perch. The live situation has
// an input of its own because its perch carries test-session-live.
const std::string kSession = R"({"session_id":"test-session"})";

// Built at the first call and shared afterwards, so pointers to its elements stay valid. Any two
// situations must differ in arguments, input, environment or files, because classify_runs takes
// the first that fits and a twin further down would never be matched. The margin can be small:
// mismatch and guard differ only in environment, mismatch and equal only in the sentinel, mismatch
// and floor only in the changelog.
const std::vector<Situation>& situations() {
  static const std::vector<Situation> all = {
      {"reference",
       {"block_reason_matches_reference_invariants"},
       {"hook-idle"},
       kSession,
       EnvKind::hook_idle,
       {"reference-perch", false, kChangelog, sentinel("1.10.9")}},
      {"live",
       {"echo_commune_does_not_spawn_when_version_block_fires"},
       {"hook-idle"},
       R"({"session_id":"test-session-live"})",
       EnvKind::hook_idle,
       {"", true, kChangelog, sentinel("1.10.9")}},
      {"first_install",
       {"first_install_silent_writes_sentinel"},
       {"hook-idle"},
       kSession,
       EnvKind::hook_idle,
       {"test-vesk", false, kChangelog, std::nullopt}},
      {"substitution",
       {"malformed_sentinel_treated_as_first_install"},
       {"hook-idle"},
       kSession,
       EnvKind::hook_idle,
       {"test-vesk", false, kChangelog, R"x({"version":"$(echo pwned)"})x"}},
      {"non_json",
       {"malformed_sentinel_treated_as_first_install"},
       {"hook-idle"},
       kSession,
       EnvKind::hook_idle,
       {"test-vesk", false, kChangelog, "not-json-at-all-just-garbage"}},
      {"multi_step",
       {"multi_step_mismatch_emits_block_with_step_count"},
       {"hook-idle"},
       kSession,
       EnvKind::hook_idle,
       {"test-vesk", false, kChangelog, sentinel("1.10.5")}},
      {"no_perch",
       {"no_perch_skips_emission"},
       {"hook-idle"},
       "{}",
       EnvKind::hook_idle,
       {"", false, kChangelog, sentinel("1.10.9")}},
      {"equal",
       {"sentinel_equal_no_emit"},
       {"hook-idle"},
       kSession,
       EnvKind::hook_idle,
       {"test-vesk", false, kChangelog, sentinel("1.10.10")}},
      {"mismatch",
       {"single_step_mismatch_emits_block", "stop_hook_produces_no_stdout_on_mismatch",
        "vesk_message_lands_on_self_perch_spool"},
       {"hook-idle"},
       kSession,
       EnvKind::hook_idle,
       {"test-vesk", false, kChangelog, sentinel("1.10.9")}},
      {"floor",
       {"step_count_floors_to_one_when_changelog_missing_new_entry"},
       {"hook-idle"},
       kSession,
       EnvKind::hook_idle,
       {"test-vesk", false, kOneEntryChangelog, sentinel("1.10.9")}},
      {"active",
       {"stop_hook_active_skips_emission"},
       {"hook-idle"},
       R"({"session_id":"test-session","stop_hook_active":true})",
       EnvKind::hook_idle,
       {"test-vesk", false, kChangelog, sentinel("1.10.9")}},
      {"remind_missing",
       {"version_remind_missing_arg_exits_nonzero"},
       {"version-remind"},
       "",
       EnvKind::remind_without_version,
       {}},
      {"remind_non_semver",
       {"version_remind_non_semver_exits_1"},
       {"version-remind", "not-a-version"},
       "",
       EnvKind::remind_without_version,
       {}},
      {"remind_rollback",
       {"version_remind_rollback_round_trip"},
       {"version-remind", "1.10.9"},
       "",
       EnvKind::remind_with_version,
       {"", false, std::nullopt, sentinel("1.10.10")}},
      {"guard",
       {"vesk_echo_commune_guard_skips_emission"},
       {"hook-idle"},
       kSession,
       EnvKind::hook_idle_guard,
       {"test-vesk", false, kChangelog, sentinel("1.10.9")}},
  };
  return all;
}

// Describes the complete home, so whatever is left out here counts as unexpected when a child
// finds it. The process id is a parameter because it is known only after the suite has run, while
// the table of situations is fixed.
Files expected_files(const Fixtures& f, const std::string& pid) {
  Files files;
  if (!f.perch.empty()) lay_perch(files, f.perch, "listen", "test-session", "listener", pid);
  if (f.live) {
    lay_perch(files, "test-live", "live", "test-session-live", "live", pid);
    // The sibling has a different session id, so the live situation's input, test-session-live,
    // names only the first perch of the pair.
    lay_perch(files, "test-live-psyche", "psyche", "test-session-psyche", "psyche", pid);
  }
  if (f.changelog) files["CHANGELOG.md"] = *f.changelog;
  if (f.sentinel) files["last-seen-version.json"] = *f.sentinel;
  return files;
}

// Turns a child's log into the same kind of map as expected_files, so that the two can be compared
// directly.
Files recorded_files(const Record& record) {
  Files files;
  for (const auto& dir : record.all("dir")) files[dir] = std::nullopt;
  const auto names = record.all("file");
  const auto bytes = record.all("bytes");
  // Names and contents are two parallel lists, paired by position. A name without contents is left
  // out of the map, and differences then reports the path as lacking if it was expected.
  for (std::size_t i = 0; i < names.size() && i < bytes.size(); ++i) files[names[i]] = bytes[i];
  return files;
}

// Repeats on a map what happens to the child's environment: the suite's own variables first, then
// the guard's changes, then the command's. Keep that order, since a later change of a name
// replaces an earlier one.
std::vector<std::string> expected_env(const std::vector<std::string>& suite_env, EnvKind kind,
                                      const std::string& home) {
  std::map<std::string, std::string> env;
  for (const auto& entry : suite_env) {
    // Splits at the first equals sign, so a value may contain more of them: A=b=c becomes A and
    // b=c.
    const auto eq = entry.find('=');
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // EnvGuard's part, which the child inherits.
  env["KVR_HOME"] = home;
  env["CLAUDE_PLUGIN_ROOT"] = home;
  // Erased for each kind, so a value from the surrounding environment cannot remain where none is
  // wanted; the next line sets it again for the kinds that pin a version.
  env.erase("KVR_OVERRIDE_PKG_VERSION");
  if (kind != EnvKind::remind_without_version) env["KVR_OVERRIDE_PKG_VERSION"] = "1.10.10";
  // The command's part.
  env["HOME"] = home;
  env["USERPROFILE"] = home;
  env["KVR_TRAMPOLINE_GUARD"] = "1";
  // Only the hook commands clear these four. A version-remind child must still show whatever the
  // suite's environment held for them.
  if (kind == EnvKind::hook_idle || kind == EnvKind::hook_idle_guard) {
    for (const char* name :
         {"VESK_ECHO_COMMUNE", "VESK_SESSION_ID", "VESK_HANDOFF_CHILD", "VESK_SKIP_RESUME"})
      env.erase(name);
  }
  // Has to follow the erase above, which would otherwise take the variable away again.
  if (kind == EnvKind::hook_idle_guard) env["VESK_ECHO_COMMUNE"] = "1";
  std::vector<std::string> result;
  for (const auto& [name, value] : env) result.push_back(name + "=" + value);
  return result;
}

// Sorts its own copy, so the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// The marker keeps a directory apart from an empty file in a report, since only the directory has
// no value at all.
std::string printable(const std::optional<std::string>& bytes) {
  return bytes ? debug_text(*bytes) : std::string("<directory>");
}

// What differs between a run and a situation; empty when the run is one of its kind.
std::vector<std::string> differences(const Record& record, const Situation& situation,
                                     const std::vector<std::string>& suite_env,
                                     const std::string& suite_pid) {
  // Collects each mismatch instead of stopping at the first. An empty list is the sign of a match,
  // and a filled one becomes the explanation that classify_runs prints when no situation fits.
  std::vector<std::string> found;
  // Taken from the record because each run has a home of its own; the expected environment
  // contains this path several times and so has to be built for each record.
  const std::string home = record.get("home");
  // Needs no values in its text: classify_runs prints a list only for a situation with equal
  // arguments, so this entry serves just to rule the situation out.
  if (record.all("arg") != situation.args) found.push_back("arguments differ");
  const std::string* input = record.find("stdin");
  // Under this fault the input may be absent from the log, and its absence is accepted. If an
  // input was logged all the same, it is compared as in any other run.
  const bool unread = record.get("fault") == "stdin_unread" && input == nullptr;
  if (!unread && (input == nullptr || *input != situation.input))
    found.push_back(fmt::format("standard input {} instead of {}",
                                input ? debug_text(*input) : "<none>",
                                debug_text(situation.input)));
  const auto want_env = expected_env(suite_env, situation.env, home);
  const auto got_env = sorted(record.all("env"));
  if (got_env != want_env) {
    // Whole NAME=value entries are compared, so a variable with a wrong value shows up twice: the
    // wanted entry as lacking and the received one as extra.
    std::vector<std::string> missing, extra;
    std::set_difference(want_env.begin(), want_env.end(), got_env.begin(), got_env.end(),
                        std::back_inserter(missing));
    std::set_difference(got_env.begin(), got_env.end(), want_env.begin(), want_env.end(),
                        std::back_inserter(extra));
    found.push_back(fmt::format("environment lacks [{}] and has extra [{}]",
                                fmt::join(missing, "; "), fmt::join(extra, "; ")));
  }
  const Files want = expected_files(situation.fixtures, suite_pid);
  const Files got = recorded_files(record);
  if (want != got) {
    // Walking the wanted paths finds missing files and changed contents; only the second loop,
    // over the recorded paths, can find files that should not be there.
    for (const auto& [path, bytes] : want) {
      const auto it = got.find(path);
      if (it == got.end()) {
        found.push_back("home lacks " + path);
      } else if (it->second != bytes) {
        found.push_back(fmt::format("{} holds {} instead of {}", path, printable(it->second),
                                    printable(bytes)));
      }
    }
    for (const auto& [path, bytes] : got)
      if (!want.contains(path)) found.push_back("home has unexpected " + path);
  }
  return found;
}

// ---- the rows ----

using Message = std::function<std::string(const Record&)>;

// One case that the row's fault must break, and the text it must break with. Both names have to
// occur in situations(), because the test looks up there which run supplies the values.
struct Failure {
  std::string_view case_name;
  std::string_view situation;  // the run whose values the message shows
  // A function rather than a string, because many texts contain a home path, captured output or a
  // queued body that exists only after the run. It receives the record of this case's own run.
  Message message;
};

// A fault and all that it breaks. A case that is not listed must pass, and an empty list means the
// suite as a whole must succeed. The order of the failures has no effect on the checks.
struct Row {
  std::string_view fault;
  std::vector<Failure> failures;
};

// For messages known in advance. The lambda holds a copy of the text and ignores the record it is
// given.
Message text(std::string message) {
  return [message](const Record&) { return message; };
}
// Undecodable bytes become U+FFFD, as they do in the suite's messages; comparing with the raw
// bytes would fail. The queued body and the home path further down are used unchanged.
std::string out(const Record& r) {
  return lossy_utf8(r.get("out"));
}
std::string err(const Record& r) {
  return lossy_utf8(r.get("err"));
}
std::string body(const Record& r) {
  return r.get("body");
}
std::string home(const Record& r) {
  return r.get("home");
}

// Puts the value directly after the prefix, so a prefix has to bring its own blank or line break.
// The second parameter is a plain function pointer, which lets the table pass out, err or body by
// name.
Message got(std::string prefix, std::string (*value)(const Record&)) {
  return [prefix, value](const Record& r) { return prefix + value(r); };
}

// Several cases report a failed exit in this wording, which leaves out the status. Rows that
// expect it show that the exit was noticed, not which status the suite saw.
const std::string kSuccess = "assertion failed: output.status.success()";

// These names must equal the ones in situations() and in the suite's report letter for letter,
// since results, runs and failure blocks are all looked up by them.
constexpr std::string_view kReference = "block_reason_matches_reference_invariants";
constexpr std::string_view kLive = "echo_commune_does_not_spawn_when_version_block_fires";
constexpr std::string_view kFirstInstall = "first_install_silent_writes_sentinel";
constexpr std::string_view kMalformed = "malformed_sentinel_treated_as_first_install";
constexpr std::string_view kMultiStep = "multi_step_mismatch_emits_block_with_step_count";
constexpr std::string_view kNoPerch = "no_perch_skips_emission";
constexpr std::string_view kEqual = "sentinel_equal_no_emit";
constexpr std::string_view kSingleStep = "single_step_mismatch_emits_block";
constexpr std::string_view kFloor = "step_count_floors_to_one_when_changelog_missing_new_entry";
constexpr std::string_view kActive = "stop_hook_active_skips_emission";
constexpr std::string_view kNoStdout = "stop_hook_produces_no_stdout_on_mismatch";
constexpr std::string_view kRemindMissing = "version_remind_missing_arg_exits_nonzero";
constexpr std::string_view kRemindNonSemver = "version_remind_non_semver_exits_1";
constexpr std::string_view kRemindRollback = "version_remind_rollback_round_trip";
constexpr std::string_view kGuard = "vesk_echo_commune_guard_skips_emission";
constexpr std::string_view kSelfPerch = "vesk_message_lands_on_self_perch_spool";

// The capture makes a std::string of the entry so that the lambda owns its text; a captured view
// would depend on the caller's storage still being there when the message is built.
Message missing_substring(std::string_view entry) {
  return [entry = std::string(entry)](const Record& r) {
    return "reason missing required substring: " + debug_text(entry) + "\nfull reason:\n" + body(r);
  };
}

// The counterpart of missing_substring, for text that must not occur in the body. The dash written
// as an escape is part of the compared bytes.
Message placeholder(std::string_view entry) {
  return [entry = std::string(entry)](const Record& r) {
    return "reason contains unsubstituted placeholder " + debug_text(entry) +
           " \u2014 fmt::format template regression\nfull reason:\n" + body(r);
  };
}

// The status is a parameter because two rows share this wording: a plain exit gives "exit status:
// 3", a killed child "signal: 9 (SIGKILL)".
std::string first_install_exit(const Record& r, std::string_view status) {
  return fmt::format("exit non-zero: {} stderr={} stdout={}", status, err(r), out(r));
}

// Used for the multi-step, single-step, floor and self-perch cases. The reference and live cases
// report a missing row in words of their own.
const std::string kSpoolMissing = "version-change message must be in spool";
const std::string kLiveSpoolMissing =
    "expected version-change message in spool (mismatch present + perch resolved + sentinel "
    "mismatched)";

// One fault may break several cases, each with its own wording, so the rows list a message for
// each case. The two values given to equality follow the order in which the case compares them,
// and that differs: a row count has the found number first, as in "1" against "0", while an
// unchanged sentinel has the earlier text first and the text found afterwards second.
const std::vector<Row>& rows() {
  // Which cases a fault reaches depends on the fixtures. In the full changelog one entry is newer
  // than 1.10.9 and five are newer than 1.10.5, so the counts are 1 and 5 and a missing floor
  // changes neither. That is why step_count_not_floored lists the floor case alone, while
  // step_count_zero also breaks the reference, single-step and multi-step cases.
  static const std::vector<Row> all = {
      // No fault, or none that the suite may call one.
      {"none", {}},
      {"blank_output", {}},
      {"sentinel_rewritten_identically", {}},
      {"grandchild_holds_stdout", {}},
      {"stdin_unread", {}},

      // Standard output on each silent path and on the emission path.
      {"stdout_on_equal",
       {{kEqual, "equal", got("match must produce no stdout (hotfix-260517-6om); got: ", out)}}},
      {"stdout_on_first_install",
       {{kFirstInstall, "first_install",
         [](const Record& r) {
           // Shows two streams in one message, which got cannot do because it appends a single
           // value.
           return "first-install must produce empty stdout (hotfix-260517-6om); got stdout: " +
                  out(r) + " stderr: " + err(r);
         }}}},
      {"stdout_on_malformed_value",
       {{kMalformed, "substitution",
         got("malformed sentinel must NOT trigger stdout (hotfix-260517-6om); got: ", out)}}},
      {"stdout_on_malformed_json",
       {{kMalformed, "non_json",
         got("malformed JSON sentinel must NOT trigger stdout (hotfix-260517-6om); got: ", out)}}},
      {"stdout_on_no_perch",
       {{kNoPerch, "no_perch", got("no-perch must produce no stdout; got: ", out)}}},
      {"stdout_on_stop_hook_active",
       {{kActive, "active", got("stop_hook_active must produce no stdout; got: ", out)}}},
      {"stdout_on_guard", {{kGuard, "guard", got("guard must produce no stdout; got: ", out)}}},
      // Also shows invalid UTF-8 on standard output as U+FFFD in the message.
      {"stdout_on_emission",
       {{kReference, "reference",
         got("Stop hook must produce no stdout (hotfix-260517-6om); got: ", out)},
        {kLive, "live", got("Stop hook must produce no stdout (hotfix-260517-6om); got: ", out)},
        {kMultiStep, "multi_step",
         got("Stop hook must produce no stdout (hotfix-260517-6om); got: ", out)},
        {kSingleStep, "mismatch",
         got("Stop hook must produce no stdout (transport changed to spool, hotfix-260517-6om); "
             "got: ",
             out)},
        {kNoStdout, "mismatch",
         got("Stop hook must produce empty stdout on mismatch (hotfix-260517-6om transport); got: ",
             out)}}},
      {"grandchild_late_output",
       {{kEqual, "equal",
         text("match must produce no stdout (hotfix-260517-6om); got: late output from a "
              "grandchild\n")}}},

      // A non-zero exit on each path.
      {"exit_on_equal", {{kEqual, "equal", text(kSuccess)}}},
      {"exit_on_first_install",
       {{kFirstInstall, "first_install",
         [](const Record& r) { return first_install_exit(r, "exit status: 3"); }}}},
      {"killed_on_first_install",
       {{kFirstInstall, "first_install",
         [](const Record& r) { return first_install_exit(r, "signal: 9 (SIGKILL)"); }}}},
      {"exit_on_malformed", {{kMalformed, "substitution", text(kSuccess)}}},
      {"exit_on_no_perch", {{kNoPerch, "no_perch", text(kSuccess)}}},
      {"exit_on_stop_hook_active", {{kActive, "active", text(kSuccess)}}},
      {"exit_on_guard", {{kGuard, "guard", text(kSuccess)}}},
      {"exit_on_emission",
       {{kReference, "reference", got("vesk exited non-zero: exit status: 3 stderr=", err)},
        {kLive, "live", text("exit non-zero: exit status: 3")},
        {kMultiStep, "multi_step", text("exit non-zero: exit status: 3")},
        {kSingleStep, "mismatch", text("exit non-zero: exit status: 3")},
        {kFloor, "floor", text("exit non-zero: exit status: 3")},
        {kNoStdout, "mismatch", text(kSuccess)},
        {kSelfPerch, "mismatch", text(kSuccess)}}},
      {"remind_rollback_refused",
       {{kRemindRollback, "remind_rollback", text("exit non-zero: exit status: 1")}}},

      // A guard ignored, or tested after the sentinel was written.
      {"guard_ignored",
       {{kGuard, "guard", text(equality("guard must skip spool enqueue", "1", "0"))}}},
      {"guard_after_sentinel_write",
       {{kGuard, "guard",
         text(equality("guard runs BEFORE mismatch check + sentinel write \u2014 sentinel must be "
                       "unchanged",
                       debug_text(sentinel("1.10.9")), debug_text(sentinel("1.10.10"))))}}},
      {"stop_hook_active_ignored",
       {{kActive, "active",
         text(equality("stop_hook_active must short-circuit before spool enqueue (Pitfall 4)", "1",
                       "0"))}}},
      {"stop_hook_active_after_sentinel_write",
       {{kActive, "active",
         text(equality("sentinel must be unchanged", debug_text(sentinel("1.10.9")),
                       debug_text(sentinel("1.10.10"))))}}},

      // A first install that announces, writes no sentinel, or the wrong version.
      {"first_install_announces",
       {{kFirstInstall, "first_install",
         text(equality("first-install must not enqueue version-change rows", "1", "0"))}}},
      {"first_install_writes_no_sentinel",
       {{kFirstInstall, "first_install",
         [](const Record& r) {
           // Here standard error comes before standard output, the reverse of the message for
           // output on the first-install path. The order is compared, so the two cannot share a
           // helper.
           return "sentinel must be created; perch dir exists? stderr=" + err(r) +
                  " stdout=" + out(r);
         }}}},
      {"first_install_writes_old_version",
       {{kFirstInstall, "first_install",
         text("sentinel must contain current version; got: " + sentinel("1.10.9"))}}},

      // A malformed sentinel echoed, announced, kept or half rewritten.
      {"malformed_announces",
       {{kMalformed, "substitution",
         text(equality("malformed sentinel must not enqueue a version-change row", "1", "0"))}}},
      {"malformed_json_announces",
       {{kMalformed, "non_json",
         text(equality("malformed JSON sentinel must not enqueue a version-change row", "1",
                       "0"))}}},
      {"malformed_sentinel_kept",
       {{kMalformed, "substitution",
         text("sentinel must be silently rewritten to current version; got: "
              R"x({"version":"$(echo pwned)"})x")}}},
      {"malformed_json_sentinel_kept",
       {{kMalformed, "non_json",
         text("sentinel must be silently rewritten to current version; got: "
              "not-json-at-all-just-garbage")}}},
      {"malformed_sentinel_deleted",
       {{kMalformed, "substitution", text("sentinel must be rewritten")}}},
      {"malformed_garbage_retained",
       {{kMalformed, "substitution",
         text("rewritten sentinel must not retain garbage; got: "
              R"x({"version":"1.10.10","previous":"$(echo pwned)"})x")}}},

      // An equal version announced, or rewritten in another layout.
      {"equal_announces",
       {{kEqual, "equal",
         text(equality("match must not enqueue a version-change row", "1", "0"))}}},
      {"equal_rewritten_in_another_layout",
       {{kEqual, "equal",
         text(equality("sentinel must be unchanged", debug_text(sentinel("1.10.10")),
                       debug_text("{\n  \"version\": \"1.10.10\"\n}\n")))}}},

      // No perch: a sentinel written, a row queued in a perch made up on the spot.
      {"no_perch_writes_sentinel",
       {{kNoPerch, "no_perch",
         text(equality("sentinel must be unchanged when perch absent",
                       debug_text(sentinel("1.10.9")), debug_text(sentinel("1.10.10"))))}}},
      {"no_perch_queues_in_new_perch",
       {{kNoPerch, "no_perch",
         [](const Record& r) {
           // Put together when it is checked, because the directory lies in a home that is new for
           // each run. The values mean one row found where none is wanted.
           return equality(
               "no-perch case must not create any version-change spool row (found one "
               "at " +
                   home(r) + "/veskery/ghost-perch)",
               "1", "0");
         }}}},

      // Emission: the sentinel left stale or deleted.
      {"emission_leaves_sentinel_stale",
       {{kLive, "live",
         text("sentinel must be rewritten to NEW version on the mismatch path; got: " +
              sentinel("1.10.9"))},
        {kSingleStep, "mismatch",
         text("sentinel must be rewritten to NEW version; got: " + sentinel("1.10.9"))},
        {kNoStdout, "mismatch", text(R"(assertion failed: sentinel.contains("1.10.10"))")}}},
      {"emission_deletes_sentinel",
       {{kLive, "live", text("sentinel must exist")},
        {kSingleStep, "mismatch", text("sentinel must still exist")},
        {kNoStdout, "mismatch", text("called `Option::unwrap()` on a `None` value")}}},

      // Emission: where the row lands, and how many.
      {"emission_spool_removed",
       {{kReference, "reference", text("version-change body must be in spool")},
        {kLive, "live", text(kLiveSpoolMissing)},
        {kMultiStep, "multi_step", text(kSpoolMissing)},
        {kSingleStep, "mismatch", text(kSpoolMissing)},
        {kFloor, "floor", text(kSpoolMissing)},
        {kSelfPerch, "mismatch",
         [](const Record& r) {
           // With the spool gone, this case reports the absent database file. With a database that
           // lacks the row it looks for, as under from_id_letter_case, it gives kSpoolMissing
           // instead.
           return "spool DB must exist at " + home(r) +
                  "/veskery/test-vesk/spool.db (transport regression \u2014 hotfix-260517-6om)";
         }}}},
      {"from_id_letter_case",
       {{kReference, "reference", text("version-change body must be in spool")},
        {kLive, "live", text(kLiveSpoolMissing)},
        {kMultiStep, "multi_step", text(kSpoolMissing)},
        {kSingleStep, "mismatch", text(kSpoolMissing)},
        {kFloor, "floor", text(kSpoolMissing)},
        {kSelfPerch, "mismatch", text(kSpoolMissing)}}},
      {"block_in_psyche_sibling", {{kLive, "live", text(kLiveSpoolMissing)}}},
      {"more_done_in_sibling",
       {{kLive, "live",
         [](const Record& r) {
           // The same marker file has two rows, one for each perch of the live pair, because the
           // case words the two findings differently. This one is for the psyche sibling.
           return ".more-done was created at " + home(r) +
                  "/veskery/test-live-psyche/.more-done \u2014 version-block emission should "
                  "have early-returned BEFORE spawn_echo_commune_if_live (REVIEW-FIX #2 broken)";
         }}}},
      {"more_done_in_live_perch",
       {{kLive, "live",
         [](const Record& r) {
           // The marker in the live perch itself; apart from the wording, only the directory in
           // the path tells it from the sibling's row.
           return ".more-done found at " + home(r) +
                  "/veskery/test-live/.more-done \u2014 early-return on Emitted is broken";
         }}}},
      {"two_rows",
       {{kFloor, "floor", text(equality("exactly one version-change row expected", "2", "1"))}}},

      // Step count: 0, off by one, not floored.
      {"step_count_zero",
       {{kReference, "reference", missing_substring("<step_count>1</step_count>")},
        {kMultiStep, "multi_step", got("expected step_count=5; got: ", body)},
        {kSingleStep, "mismatch", got("got: ", body)},
        {kFloor, "floor", got("step_count must floor to 1 (defect 1); got: ", body)}}},
      {"step_count_off_by_one",
       {{kReference, "reference", missing_substring("<step_count>1</step_count>")},
        {kMultiStep, "multi_step", got("expected step_count=5; got: ", body)},
        {kSingleStep, "mismatch", got("got: ", body)},
        {kFloor, "floor", got("step_count must floor to 1 (defect 1); got: ", body)}}},
      {"step_count_not_floored",
       {{kFloor, "floor", got("step_count must floor to 1 (defect 1); got: ", body)}}},
      {"step_count_zero_beside_floored",
       {{kFloor, "floor",
         got("step_count must NEVER render 0 for a real transition; got: ", body)}}},

      // Each required substring missing.
      {"missing_opening_tag",
       {{kReference, "reference", missing_substring("<kvr-version-changelog>")},
        {kLive, "live", got("got: ", body)},
        {kSingleStep, "mismatch", got("got: ", body)},
        {kSelfPerch, "mismatch", got("got: ", body)}}},
      {"missing_closing_tag",
       {{kReference, "reference", missing_substring("</kvr-version-changelog>")}}},
      {"missing_old",
       {{kReference, "reference", missing_substring("<old>1.10.9</old>")},
        {kSingleStep, "mismatch", got("got: ", body)},
        {kSelfPerch, "mismatch", got("got: ", body)}}},
      {"missing_new",
       {{kReference, "reference", missing_substring("<new>1.10.10</new>")},
        {kSingleStep, "mismatch", got("got: ", body)},
        {kSelfPerch, "mismatch", got("got: ", body)}}},
      {"missing_step_count",
       {{kReference, "reference", missing_substring("<step_count>1</step_count>")},
        {kSingleStep, "mismatch", got("got: ", body)},
        {kFloor, "floor", got("step_count must floor to 1 (defect 1); got: ", body)}}},
      {"missing_changelog_path",
       {{kReference, "reference",
         missing_substring("<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>")}}},
      {"missing_quotes_full",
       {{kReference, "reference", missing_substring("\"Yes, full changelog\"")}}},
      {"missing_quotes_highlights",
       {{kReference, "reference", missing_substring("\"Yes, highlights only\"")}}},
      {"missing_quotes_skip", {{kReference, "reference", missing_substring("\"Skip\"")}}},
      {"missing_read_instruction",
       {{kReference, "reference", missing_substring("read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md")}}},
      {"missing_bts_heading", {{kReference, "reference", missing_substring("### BTS")}}},
      {"missing_bts_term", {{kReference, "reference", missing_substring("behind-the-scenes")}}},

      // Each placeholder left in.
      {"placeholder_old", {{kReference, "reference", placeholder("{old}")}}},
      {"placeholder_new", {{kReference, "reference", placeholder("{new}")}}},
      {"placeholder_step_count", {{kReference, "reference", placeholder("{step_count}")}}},
      {"placeholder_old_date", {{kReference, "reference", placeholder("{old_date}")}}},
      {"placeholder_new_date", {{kReference, "reference", placeholder("{new_date}")}}},

      // The init sign-off envelope, in mixed case.
      {"init_signoff_envelope",
       {{kSelfPerch, "mismatch",
         got("version-change body must not match INIT_SIGNOFF envelope shape: ", body)}}},

      // Every version-remind rule.
      {"remind_missing_arg_exits_0",
       {{kRemindMissing, "remind_missing",
         text("missing positional must exit non-zero (CLI11-emitted); got: exit status: 0")}}},
      {"remind_missing_arg_silent",
       {{kRemindMissing, "remind_missing", text("CLI11 must emit usage / error to stderr")}}},
      {"remind_non_semver_exits_2",
       {{kRemindNonSemver, "remind_non_semver",
         [](const Record&
                r) { return equality("non-semver arg must exit 1; stderr=" + err(r), "2", "1"); }}}},
      {"remind_non_semver_killed",
       {{kRemindNonSemver, "remind_non_semver",
         [](const Record&
                r) { return equality("non-semver arg must exit 1; stderr=" + err(r), "-1", "1"); }}}},
      {"remind_non_semver_without_word",
       {{kRemindNonSemver, "remind_non_semver", got("stderr must mention `semver`; got: ", err)}}},
      {"remind_non_semver_empty_sentinel",
       {{kRemindNonSemver, "remind_non_semver",
         text("sentinel must not be written on validation failure")}}},
      {"remind_rollback_blank_after_colon",
       {{kRemindRollback, "remind_rollback",
         text(R"(sentinel rolled back to 1.10.9; got: {"version": "1.10.9"})")}}},
      {"remind_rollback_ignored",
       {{kRemindRollback, "remind_rollback",
         text("sentinel rolled back to 1.10.9; got: " + sentinel("1.10.10"))}}},
      {"remind_rollback_sentinel_removed",
       {{kRemindRollback, "remind_rollback", text("sentinel must exist")}}},
  };
  return all;
}

// ctest shows the row by its fault.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.fault;
}

// ---- the test ----

class FaultTable : public testing::TestWithParam<Row> {};

// Which situation each run was, and the checks of what each run was given.
std::map<std::string, std::vector<const Record*>> classify_runs(const SuiteRun& run,
                                                                const RowDir& row) {
  // Holds pointers into run.runs, so the SuiteRun has to outlive the returned map. Each list keeps
  // the order of run.runs, and the test relies on that when it picks a case's run by position.
  std::map<std::string, std::vector<const Record*>> by_situation;
  // Serves two checks: each child must name this process as its parent, and the perch files in
  // each home must contain it.
  const std::string suite_pid = std::to_string(run.outcome.pid);
  std::set<std::string> homes;
  for (const Record& record : run.runs) {
    const std::string home_path = record.get("home");
    // EXPECT rather than ASSERT here, since gtest's ASSERT macros return without a value and
    // cannot be used in a function that returns one. It also lets the remaining checks of the
    // record go on.
    EXPECT_EQ(record.get("ppid"), suite_pid) << "a vesk child whose parent is not the suite";
    // Requires the home to lie directly below TMPDIR; one nested a level deeper has another parent
    // and fails.
    EXPECT_EQ(fs::path(home_path).parent_path(), row.tmpdir())
        << "sandbox home " << home_path << " is not a new directory in the suite's TMPDIR";
    EXPECT_TRUE(homes.insert(home_path).second) << "sandbox home used twice: " << home_path;
    std::vector<std::string> report;
    const Situation* match = nullptr;
    for (const Situation& situation : situations()) {
      // Tries the situations in turn until one fits, so a run is identified by what the child was
      // given. A wrong environment or a stray file therefore shows up as a run that fits nowhere.
      auto found = differences(record, situation, row.suite_env(), suite_pid);
      if (found.empty()) {
        match = &situation;
        break;
      }
      // Keeps the report to near misses, those with the right arguments and input but another
      // environment or other files. For hook-idle with the usual session input that still leaves
      // nine situations, each with its own list.
      if (record.all("arg") == situation.args && record.get("stdin") == situation.input)
        report.push_back(fmt::format("as {}: {}", situation.key, fmt::join(found, "; ")));
    }
    if (match) {
      by_situation[std::string(match->key)].push_back(&record);
    } else {
      // The run is reported and left out of the map, so the number of runs for the situation it
      // should have matched comes out short in the test as well.
      ADD_FAILURE() << "a vesk run matches no case's inputs (args ["
                    << fmt::format("{}", fmt::join(record.all("arg"), " ")) << "], stdin "
                    << debug_text(record.get("stdin")) << "):\n  "
                    << fmt::format("{}", fmt::join(report, "\n  "));
    }
  }
  return by_situation;
}

// Runs the suite once for a row and checks from the outside inwards: exit status, results of the
// cases, inputs of the children, whether the fault fired, and last the messages. The messages come
// after classify_runs because their values are taken from the runs it has sorted.
TEST_P(FaultTable, SuiteCatchesFault) {
  const Row& row_spec = GetParam();
  auto row = RowDir::create(row_spec.fault);
  ASSERT_TRUE(row) << row.error();
  // With a single thread the children start in the order of the cases, which is what makes a
  // position in Situation::cases point at the right run.
  auto run = row->run({"--test-threads=1"});
  ASSERT_TRUE(run) << run.error();
  const std::string& report = run->outcome.output;
  // Adds both streams of the suite to each failure reported from here to the end of the test,
  // including those raised in classify_runs.
  SCOPED_TRACE("suite report:\n" + report + "\nsuite stderr:\n" + run->outcome.error_output);

  // Derived from the row alone: one listed failure is enough for 101, and further ones do not
  // change it.
  const int want_status = row_spec.failures.empty() ? 0 : 101;
  EXPECT_EQ(run->outcome.status.describe(), fmt::format("exit status: {}", want_status));

  // Exactly the listed cases FAILED; every other case ok.
  std::set<std::string_view> failing;
  for (const Failure& failure : row_spec.failures) failing.insert(failure.case_name);
  // Results are looked up by name, so a case reported twice could otherwise pass for a case
  // reported once.
  EXPECT_TRUE(run->duplicate_results.empty());
  // Together with the loop below, which finds each known name, the equal size shows that no
  // unknown case was reported.
  EXPECT_EQ(run->results.size(), kCaseNames.size());
  for (std::string_view name : kCaseNames) {
    const auto it = run->results.find(std::string(name));
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(it, run->results.end()) << "no result line for " << name;
    EXPECT_EQ(it->second, failing.contains(name) ? "FAILED" : "ok") << name;
  }

  // What every run was given, and which case it belongs to.
  const auto by_situation = classify_runs(*run, *row);
  for (const Situation& situation : situations()) {
    const auto it = by_situation.find(std::string(situation.key));
    // A situation without runs has no entry in the map, so its count is 0 and the iterator must
    // not be dereferenced.
    const std::size_t count = it == by_situation.end() ? 0 : it->second.size();
    // The second sub-scenario of the malformed case runs only when the first passed.
    const bool may_skip =
        situation.key == "non_json" &&
        std::any_of(row_spec.failures.begin(), row_spec.failures.end(),
                    [](const Failure& f) { return f.situation == "substitution"; });
    // Only an absent non_json run is excused. If the run did take place, it is counted like the
    // others.
    if (!(may_skip && count == 0)) {
      // One run for each listed case: three for mismatch, one for each other situation. A case
      // that starts the tool twice with the same inputs fails here.
      EXPECT_EQ(count, situation.cases.size()) << "runs of kind " << situation.key;
    }
  }

  // The fault fired at all.
  if (row_spec.fault != "none") {
    // One run that applied the fault is enough, since a fault on one path leaves the children on
    // other paths untouched. Without this check a row that expects no failures would pass even if
    // its fault did nothing.
    EXPECT_TRUE(std::any_of(run->runs.begin(), run->runs.end(), [](const Record& r) {
      return r.get("applied") == "1";
    })) << "the fault never applied";
  }

  // Each failing case's message, byte for byte.
  for (const Failure& failure : row_spec.failures) {
    const Situation* situation = nullptr;
    for (const Situation& s : situations())
      if (s.key == failure.situation) situation = &s;
    // A key in the table that matches no situation stops the test here, before the pointer is
    // used.
    ASSERT_NE(situation, nullptr) << failure.situation;
    // Under mismatch, stop_hook_produces_no_stdout_on_mismatch has position 1, so its message is
    // built from the second run of that kind. A case that is not listed gets the length of the
    // list, one past the last run when the counts are right, and is reported just below.
    const auto position =
        std::find(situation->cases.begin(), situation->cases.end(), failure.case_name) -
        situation->cases.begin();
    const auto runs = by_situation.find(std::string(failure.situation));
    if (runs == by_situation.end() || runs->second.size() <= static_cast<std::size_t>(position)) {
      ADD_FAILURE() << "no run of " << failure.case_name << " to take its values from";
      // Goes on with the row's next failure, which may belong to another situation that does have
      // its runs.
      continue;
    }
    const std::string want = failure.message(*runs->second[static_cast<std::size_t>(position)]);
    const auto message = failure_message(report, failure.case_name);
    ASSERT_TRUE(message) << "no failure block for " << failure.case_name;
    EXPECT_EQ(*message, want) << failure.case_name;
    // Before its message the block names the vesk it ran, once for each run:
    // the stand-in beside this copy of the suite, which the suite tries first.
    const std::string tool_line = "vesk under check: " + (row->path() / "vesk").string() + "\n";
    // The malformed case fails its second run only after a first that passed.
    const std::string lines = failure.situation == "non_json" ? tool_line + tool_line : tool_line;
    const auto before = output_before_failure(report, failure.case_name);
    ASSERT_TRUE(before) << failure.case_name;
    // The text is compared whole, so any further output of the case before its message fails the
    // row too.
    EXPECT_EQ(*before, lines) << failure.case_name << " does not name the vesk it ran";
  }

  // The suite's TMPDIR is empty again.
  std::error_code ec;
  // The overload with an error code does not throw when the directory is gone or cannot be read;
  // such an error fails the check just as a leftover file does.
  EXPECT_TRUE(fs::is_empty(row->tmpdir(), ec) && !ec) << row->tmpdir() << " is not empty";

  // Covers the non-fatal failures of this test as well, including those from classify_runs, so the
  // directory is there to look at after any of them.
  if (HasFailure()) {
    row->keep();
    std::cerr << "row directory kept: " << row->path() << "\n";
  }
}

// gtest appends this to the test's name and accepts only letters, digits and underscores, without
// repeats. Fault names in the table have to keep to that.
std::string row_name(const testing::TestParamInfo<Row>& info) {
  return std::string(info.param.fault);
}

// Makes one test of each row, so a fault can be run alone by its name: the row two_rows becomes
// Rows/FaultTable.SuiteCatchesFault/two_rows.
INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, testing::ValuesIn(rows()), row_name);

// Pins the fixtures' length in bytes, line ends included. The short one has 13 for the title and
// its blank line, 26 for the heading and its blank line, and 20 for the entry, 59 in all. A
// deliberate change to either text has to change its number here.
TEST(FaultTableFixtures, ChangelogsHaveTheirSizes) {
  EXPECT_EQ(kChangelog.size(), 312u);
  EXPECT_EQ(kOneEntryChangelog.size(), 59u);
}

}  // namespace
}  // namespace faults
