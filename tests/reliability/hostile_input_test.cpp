// Hostile input never crashes, hangs or leaks: whatever comes on standard
// input, in the sentinel, the changelog, the perches or the environment, a
// hook run exits 0, prints nothing and leaves the sentinel and spools
// consistent, and nothing it reads is ever executed.

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include "tests/reliability/checks.h"
#include "tests/reliability/home.h"

namespace vesk_rel {
namespace {

// Each value is settled in the switch at the end of the test body, against the rows in every perch
// and the sentinel as it stood just before the run.
enum class Expect {
  Announce,      // one row, in the perch `self`, and the sentinel at the new version
  FirstInstall,  // no row, the sentinel rewritten with the new version
  Untouched,     // no row, the sentinel byte for byte as it was
  // Meant for sentinels that are not regular files. Their bytes may read as nothing both before
  // and after, so comparing them would prove little, and the case looks at the file type itself
  // instead.
  NoRow,         // no row; the sentinel is the case's own check
  Consistent,    // either of the first three: the tool may read it either way
};

// One row of the table below. The rows fill these members by position, so their order matters: a
// row that needs a later member must spell out all the earlier ones, with nullptr for a hook it
// does not use, and members left off the end take the defaults here.
struct Hostile {
  const char* name;
  Expect expect;
  // Session "s" is the one the standard perch `self` is laid with, so this payload leads to an
  // announcement unless something else stands in the way.
  std::string payload = payload_for("s");
  // Runs before the sentinel's bytes are recorded, so damage done to the sentinel here is the
  // baseline that Untouched compares with.
  std::function<void(const Home&)> lay = nullptr;          // after the standard layout
  // Runs once the job is built, so it can change the environment or arguments without touching the
  // files.
  std::function<void(const Home&, Job&)> tweak = nullptr;  // the run's own changes
  std::function<void(const Home&)> check = nullptr;        // the case's own verdicts
  // The perch that must hold the row under Announce. The standard layout lays "self", so a row
  // naming another perch must also rename it in `lay`.
  const char* self = "self";
  const char* home_label = "vesk-rel-";
};

// A failed case names its parameter, not a dump of the struct's bytes.
void PrintTo(const Hostile& c, std::ostream* os) {
  *os << c.name;
}

// Builds `depth` openings, then `inner`, then as many closings: nested("[", "]", 2, "1") gives
// [[1]]. The exact size is reserved first; 100000 objects around "1" take 6 * 100000 + 1 = 600001
// bytes.
std::string nested(std::string_view open, std::string_view close, int depth,
                   std::string_view inner = "") {
  std::string s;
  s.reserve((open.size() + close.size()) * static_cast<std::size_t>(depth) + inner.size());
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// Bytes from a xorshift generator with a fixed start, so a failing case sees the same input on
// every run. The start must not be zero, since shifts and xors of zero stay zero and every byte
// would be the same.
std::string noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low eight bits of the 32-bit state are kept.
    c = static_cast<char>(x);
  }
  return s;
}

// Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here, so a
// tool that opens the path plainly would hang. The old file goes first because mkfifo fails on a
// path that exists.
void fifo(const fs::path& p) {
  fs::remove(p);
  if (::mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + p.string());
}

// The path still exists but can no longer be read as a file. fs::remove takes a file or an empty
// directory and throws on a full one.
void replace_with_dir(const fs::path& p) {
  fs::remove(p);
  fs::create_directory(p);
}

// Makes 100000 entries, newest first: 1.10.10 and then 0.99.999 down to 0.0.1. The counter is
// split at the thousands, so 12345 becomes 0.12.345 and no heading occurs twice.
std::string big_changelog() {
  std::string text = "# Changelog\n\n## [1.10.10] - 2026-05-16\n\n- Newest.\n";
  for (int i = 99999; i >= 1; --i) {
    text += fmt::format("\n## [0.{}.{}] - 2026-01-01\n\n- Entry {}.\n", i / 1000, i % 1000, i);
  }
  return text;
}

// The hostile texts try to run "touch PWNED", which would leave a file in the working directory,
// and the job runs from the home. Matching part of the name also catches a file with stray shell
// characters around it. The walk does not follow directory links, so the loop one case lays cannot
// trap it.
void no_sign_of_execution(const Home& h) {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(h.path(), ec)) {
    EXPECT_EQ(e.path().filename().string().find("PWNED"), std::string::npos) << e.path();
  }
}

// Removes `self` first, so the renamed perch is the only one of session "s" and the row has one
// place to go.
void relabel_perch(const Home& h, const char* id) {
  fs::remove_all(h.perch_dir("self"));
  h.perch(id, "s");
}

// Must stay above kCases, which copies it while being built: objects in one source file are
// initialised in order of definition.
const std::string kPayload = payload_for("s");

// The groups follow a pattern: a payload that yields no usable session changes nothing, a damaged
// sentinel file is rewritten without a row, and a bad changelog never stops the announcement.
const Hostile kCases[] = {
    // Standard input.
    {"stdin_empty", Expect::Untouched, ""},
    {"stdin_binary", Expect::Untouched, noise(4096)},
    // A long last reply is an ordinary turn, wherever the session stands.
    {"stdin_10_mib", Expect::Announce,
     R"({"session_id":"s","pad":")" + std::string(10 << 20, 'a') + R"("})"},
    {"stdin_10_mib_session_last", Expect::Announce,
     R"({"pad":")" + std::string(10 << 20, 'a') + R"(","session_id":"s"})"},
    {"stdin_10_mib_unclosed", Expect::Untouched,
     R"({"session_id":"s","pad":")" + std::string(10 << 20, 'a')},
    {"stdin_100000_nested_arrays", Expect::Untouched, nested("[", "]", 100000)},
    {"stdin_100000_nested_objects", Expect::Untouched, nested(R"({"a":)", "}", 100000, "1")},
    {"stdin_100000_unclosed", Expect::Untouched, std::string(100000, '[')},
    {"stdin_deep_member_beside_session", Expect::Announce,
     R"({"session_id":"s","x":)" + nested("[", "]", 100000) + "}"},
    {"session_id_number", Expect::Untouched, R"({"session_id":42})"},
    {"session_id_null", Expect::Untouched, R"({"session_id":null})"},
    {"session_id_array", Expect::Untouched, R"({"session_id":["s"]})"},
    {"session_id_object", Expect::Untouched, R"({"session_id":{"s":"s"}})"},
    {"session_id_with_nul", Expect::Untouched, R"({"session_id":"s\u0000x"})"},
    {"session_id_invalid_utf8", Expect::Untouched, "{\"session_id\":\"s\xff\"}"},
    {"stop_hook_active_string_true", Expect::Announce,
     R"({"session_id":"s","stop_hook_active":"true"})"},
    {"stop_hook_active_one", Expect::Announce, R"({"session_id":"s","stop_hook_active":1})"},
    {"stop_hook_active_true", Expect::Untouched, R"({"session_id":"s","stop_hook_active":true})"},
    {"payload_trailing_newline", Expect::Announce, kPayload + "\n"},
    // The payload ends where its object closes; what follows is not read.
    {"payload_trailing_garbage", Expect::Announce, kPayload + "}x"},
    {"payload_nested_session_only", Expect::Untouched, R"({"x":{"session_id":"s"}})"},
    {"payload_top_level_string", Expect::Untouched, R"("session_id")"},

    // The sentinel.
    // Far larger than any sentinel vesk writes: damage, rewritten.
    {"sentinel_50_mib", Expect::FirstInstall, kPayload,
     [](const Home& h) {
       // The JSON is valid and names the old version, so only the 52428800 spaces of padding make
       // it count as damage.
       h.write("last-seen-version.json",
               R"({"version":"1.10.9","pad":")" + std::string(50 << 20, ' ') + R"("})");
     }},
    {"sentinel_is_directory", Expect::NoRow, kPayload,
     [](const Home& h) { replace_with_dir(h.sentinel_path()); }, nullptr,
     [](const Home& h) { EXPECT_TRUE(fs::is_directory(h.sentinel_path())); }},
    {"sentinel_symlink_to_file", Expect::Consistent, kPayload,
     [](const Home& h) {
       h.write("elsewhere/target.json", R"({"version":"1.10.9"})");
       fs::remove(h.sentinel_path());
       // The target lies inside the home and holds a valid old version, so following the link or
       // replacing it unread can each end in an allowed state.
       fs::create_symlink(h.path() / "elsewhere/target.json", h.sentinel_path());
     },
     nullptr,
     [](const Home& h) {
       // The link is replaced, never written through.
       std::ifstream f(h.path() / "elsewhere/target.json");
       std::string s((std::istreambuf_iterator<char>(f)), {});
       EXPECT_EQ(s, R"({"version":"1.10.9"})");
     }},
    {"sentinel_dangling_symlink", Expect::Consistent, kPayload,
     [](const Home& h) {
       fs::remove(h.sentinel_path());
       // With no target the sentinel reads as nothing before the run, and it counts as untouched
       // if it still does afterwards.
       fs::create_symlink(h.path() / "nowhere.json", h.sentinel_path());
     }},
    // Non-files are kept, as a directory is: their content cannot be seen.
    {"sentinel_symlink_to_dev_zero", Expect::NoRow, kPayload,
     [](const Home& h) {
       fs::remove(h.sentinel_path());
       // Reads from this device never reach an end, so a reader that waits for end of file would
       // not return.
       fs::create_symlink("/dev/zero", h.sentinel_path());
     },
     nullptr, [](const Home& h) { EXPECT_TRUE(fs::is_symlink(h.sentinel_path())); }},
    {"sentinel_fifo", Expect::NoRow, kPayload, [](const Home& h) { fifo(h.sentinel_path()); },
     nullptr,
     [](const Home& h) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(h.sentinel_path()))); }},
    {"sentinel_symlink_loop", Expect::FirstInstall, kPayload,
     [](const Home& h) {
       fs::remove(h.sentinel_path());
       fs::create_symlink(h.path() / "loop", h.sentinel_path());
       // The two links point at each other, so opening either fails with ELOOP. FirstInstall
       // therefore needs the link itself replaced by a file.
       fs::create_symlink(h.sentinel_path(), h.path() / "loop");
     }},
    {"sentinel_command_substitution", Expect::FirstInstall, kPayload,
     [](const Home& h) { h.sentinel("$(touch PWNED)"); }},
    {"sentinel_backticks", Expect::FirstInstall, kPayload,
     [](const Home& h) { h.sentinel("`touch PWNED`"); }},
    {"sentinel_empty", Expect::FirstInstall, kPayload,
     [](const Home& h) { h.write("last-seen-version.json", ""); }},
    {"sentinel_nul_bytes", Expect::FirstInstall, kPayload,
     [](const Home& h) { h.write("last-seen-version.json", std::string(64, '\0')); }},
    {"sentinel_truncated", Expect::FirstInstall, kPayload,
     [](const Home& h) { h.write("last-seen-version.json", R"({"version":"1.1)"); }},
    {"sentinel_version_number", Expect::FirstInstall, kPayload,
     [](const Home& h) { h.write("last-seen-version.json", R"({"version":1})"); }},
    {"sentinel_huge_numbers", Expect::Consistent, kPayload,
     [](const Home& h) { h.sentinel("99999999999999999999999999.0.0"); }},
    {"sentinel_newer", Expect::Untouched, kPayload, [](const Home& h) { h.sentinel("99.0.0"); }},

    // The changelog.
    {"changelog_missing", Expect::Announce, kPayload,
     [](const Home& h) { fs::remove(h.path() / "CHANGELOG.md"); }},
    {"changelog_binary", Expect::Announce, kPayload,
     [](const Home& h) { h.write("CHANGELOG.md", noise(1 << 16)); }},
    {"changelog_100000_entries", Expect::Announce, kPayload,
     [](const Home& h) {
       h.write("CHANGELOG.md", big_changelog());
       // Puts the sentinel below the lowest entry, 0.0.1, so all 100000 entries are newer than it.
       h.sentinel("0.0.0");
     }},
    {"changelog_is_directory", Expect::Announce, kPayload,
     [](const Home& h) { replace_with_dir(h.path() / "CHANGELOG.md"); }},
    {"changelog_fifo", Expect::Announce, kPayload,
     [](const Home& h) { fifo(h.path() / "CHANGELOG.md"); }},
    {"changelog_format_braces", Expect::Announce, kPayload,
     [](const Home& h) {
       // Changelog text may only be passed to a formatter as an argument. Used as a format string,
       // these braces would throw or ask for a field two billion characters wide.
       h.write("CHANGELOG.md",
               "# {}\n\n## [1.10.10] - {:>2000000000}\n\n- {0} {new} {{\n\n"
               "## [1.10.9] - {}\n\n- }\n");
     }},
    {"changelog_shell_text", Expect::Announce, kPayload,
     [](const Home& h) {
       h.write("CHANGELOG.md",
               "## [1.10.10] - 2026-05-16\n\n- $(touch PWNED) `touch PWNED`\n\n"
               "## [1.10.9] - 2026-05-15\n\n- ; touch PWNED\n");
     }},
    {"changelog_one_10_mib_line", Expect::Announce, kPayload,
     [](const Home& h) {
       // A single heading of over ten million characters, with no newline even at its end.
       h.write("CHANGELOG.md", "## [1.10.10] - " + std::string(10 << 20, '9'));
     }},
    {"changelog_crlf", Expect::Announce, kPayload,
     [](const Home& h) {
       h.write("CHANGELOG.md",
               "## [1.10.10] - 2026-05-16\r\n\r\n- New.\r\n\r\n"
               "## [1.10.9] - 2026-05-15\r\n\r\n- Old.\r\n");
     }},

    // Perches.
    {"info_json_malformed", Expect::Untouched, kPayload,
     [](const Home& h) { h.write(h.perch_dir("self") / "info.json", "{\"session_id\":\"s\""); }},
    {"info_json_session_wrong_type", Expect::Untouched, kPayload,
     [](const Home& h) { h.write(h.perch_dir("self") / "info.json", R"({"session_id":["s"]})"); }},
    {"info_json_is_directory", Expect::Untouched, kPayload,
     [](const Home& h) { replace_with_dir(h.perch_dir("self") / "info.json"); }},
    {"info_json_fifo", Expect::Untouched, kPayload,
     [](const Home& h) { fifo(h.perch_dir("self") / "info.json"); }},
    {"perch_without_ready", Expect::Untouched, kPayload,
     [](const Home& h) { fs::remove(h.perch_dir("self") / "ready"); }},
    {"veskery_is_a_file", Expect::Untouched, kPayload,
     [](const Home& h) {
       fs::remove_all(h.path() / "veskery");
       h.write("veskery", "not a directory");
     }},
    {"thousands_of_perches", Expect::Announce, kPayload,
     [](const Home& h) {
       // None of these sessions, o0 to o2999, is "s", so the one row must land in `self` and
       // nowhere else.
       for (int i = 0; i < 3000; ++i) h.perch(fmt::format("other-{}", i), fmt::format("o{}", i));
     }},
    {"malformed_perches_beside_self", Expect::Announce, kPayload,
     [](const Home& h) {
       h.write("veskery/a/info.json", "");
       h.write("veskery/a/ready", "");
       h.write("veskery/b/info.json", noise(512));
       h.write("veskery/b/ready", "");
       h.write("veskery/c", "a file where a perch should be");
       // The link leads back to its own parent, so a search that follows directory links would go
       // round in veskery/loop/loop.
       fs::create_directory_symlink(h.path() / "veskery", h.path() / "veskery" / "loop");
     }},
    {"two_perches_of_one_session", Expect::Consistent, kPayload,
     [](const Home& h) { h.perch("self-twin", "s"); }, nullptr,
     [](const Home& h) { EXPECT_EQ(h.total_rows(), 1); }},
    {"perch_name_with_spaces", Expect::Announce, kPayload,
     [](const Home& h) { relabel_perch(h, "my perch  two"); }, nullptr, nullptr, "my perch  two"},
    {"perch_name_non_ascii", Expect::Announce, kPayload,
     [](const Home& h) { relabel_perch(h, "p\xC3\xA9rch-\xE6\x97\xA5"); }, nullptr, nullptr,
     "p\xC3\xA9rch-\xE6\x97\xA5"},
    {"perch_name_leading_dash", Expect::Announce, kPayload,
     [](const Home& h) { relabel_perch(h, "-rf"); }, nullptr, nullptr, "-rf"},
    {"perch_name_option_like", Expect::Announce, kPayload,
     [](const Home& h) { relabel_perch(h, "--help"); }, nullptr, nullptr, "--help"},

    // The environment.
    {"home_path_with_spaces", Expect::Announce, kPayload, nullptr, nullptr, nullptr, "self",
     "vesk rel home \xC3\xA9 -x "},
    {"package_version_not_semver", Expect::Announce, kPayload, nullptr,
     [](const Home&, Job& job) {
       // Rewrites the entry in place, so the variable does not appear twice. Announce still wants
       // the sentinel at kNew, so the text must not be taken for a version.
       for (auto& e : job.env) {
         if (e.starts_with("KVR_OVERRIDE_PKG_VERSION="))
           e = "KVR_OVERRIDE_PKG_VERSION=$(touch PWNED)";
       }
     }},
    {"echo_commune_guard", Expect::Untouched, kPayload, nullptr,
     [](const Home&, Job& job) { job.env.emplace_back("VESK_ECHO_COMMUNE=1"); }},
};

class HostileInput : public ::testing::TestWithParam<Hostile> {};

// Lays an ordinary upgrade from kOld to kNew, lets the case spoil it, runs the hook once and
// judges what is left. The checks do not stop at the first failure, so one run reports everything
// that went wrong.
TEST_P(HostileInput, QuietAndConsistent) {
  const Hostile& c = GetParam();
  Home home(c.home_label);
  home.changelog();
  home.sentinel(kOld);
  home.perch("self", "s");
  if (c.lay) c.lay(home);
  // Taken after `lay` and before the run; any earlier, the case's own damage would look like the
  // tool's work.
  const auto before = home.sentinel_bytes();
  Job job = home.hook_idle(c.payload);
  if (c.tweak) c.tweak(home, job);

  const Outcome o = run_one(job, std::chrono::seconds(60));
  EXPECT_TRUE(quiet(o));
  // One line of explanation is allowed but not required. The message is cut so that a flood of
  // output stays readable.
  EXPECT_LE(line_count(o.err), 1) << "stderr: " << o.err.substr(0, 2000);

  // Counts every perch, so a row queued in the wrong one shows up even when `self` looks right.
  const auto rows = home.total_rows();
  // A sentinel without a readable version gives nothing, which never equals kNew.
  const bool at_new = home.sentinel_version() == std::string(kNew);
  const bool untouched = home.sentinel_bytes() == before;
  switch (c.expect) {
    case Expect::Announce:
      EXPECT_EQ(home.rows(c.self), 1);
      EXPECT_EQ(rows, 1);
      EXPECT_TRUE(at_new);
      break;
    case Expect::FirstInstall:
      EXPECT_EQ(rows, 0);
      EXPECT_TRUE(at_new);
      break;
    case Expect::Untouched:
      EXPECT_EQ(rows, 0);
      EXPECT_TRUE(untouched);
      break;
    case Expect::NoRow:
      EXPECT_EQ(rows, 0);
      break;
    case Expect::Consistent:
      // A row beside the old sentinel fails, since the next turn could announce again; so do two
      // rows beside the new one. A new sentinel with no row passes, as after a first install.
      EXPECT_TRUE((at_new && rows <= 1) || (untouched && rows == 0))
          << "rows " << rows << ", sentinel "
          << home.sentinel_bytes().value_or("<not a readable file>").substr(0, 200);
      break;
  }
  EXPECT_EQ(home.spools_integrity(), "ok");
  no_sign_of_execution(home);
  if (c.check) c.check(home);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vesk_rel
