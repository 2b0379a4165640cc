// The plugin's launcher, libexec/vesk, which the shipped Stop entry names:
// which binary it picks for each machine (from the kernel's arch file, from
// the variable Git Bash sets, or through a stand-in uname), that its names are
// the platform table's, and what the hook does on each host after each damage
// a plugin's files may suffer on the way to a user, with the exit status of
// each. No row exits 2 but one: an older host's shell running a launcher
// turned to garbage.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "suite/driver/spool.h"
#include "suite/fixtures/files.h"
#include "suite/fixtures/sandbox.h"
#include "suite/fixtures/sentinel.h"
#include "tests/host/plugin_tree.h"

#ifndef VESK_PLATFORM
#error "VESK_PLATFORM must name the platform of this build"
#endif

namespace {

namespace fs = std::filesystem;

// The file the launcher reads the machine from on Linux.
constexpr std::string_view kArchFile = "/proc/sys/kernel/arch";

// Shell text for a program that prints one line: what it is and its arguments.
std::string stand_in(std::string_view what) {
  return "#!/bin/sh\nprintf '%s %s\\n' '" + std::string(what) + "' \"$*\"\n";
}

void write_program(const fs::path& path, const std::string& text) {
  ASSERT_TRUE(suite::write_file(path, text));
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// A copy of the plugin whose binaries are stand-ins that name their platform,
// a uname that answers `uname -srm` with the machine given and counts its
// calls, and a launcher that reads a fixture instead of the kernel's arch
// file: the one change a test cannot make to /proc, made to a copy, so that
// the shipped launcher has no knob for it.
struct StandInMachine {
  explicit StandInMachine(std::string_view root_name) : sandbox(*suite::SandboxHome::create()) {
    root = sandbox.path() / std::string(root_name);
    tools = sandbox.path() / "tools";
    arch_file = sandbox.path() / "arch";
    fs::create_directories(tools);
    host::copy_tree(host::plugin(), root);
    for (const host::Platform& platform : host::platforms()) {
      write_program(root / "libexec" / platform.shipped, stand_in(platform.name));
    }
    const fs::path launcher = root / "libexec" / "vesk";
    std::string text = suite::read_file(launcher).value_or("");
    // The path goes into the shell's text unquoted, as the literal it replaces.
    EXPECT_EQ(arch_file.string().find_first_of(" '\"\\$`"), std::string::npos) << arch_file;
    size_t replaced = 0;
    for (size_t at = 0; (at = text.find(kArchFile, at)) != std::string::npos; ++replaced) {
      text.replace(at, kArchFile.size(), arch_file.string());
    }
    EXPECT_GT(replaced, 0u) << "the launcher no longer reads " << kArchFile;
    write_program(launcher, text);
  }

  void set_arch(const std::optional<std::string>& content) {
    if (content) {
      ASSERT_TRUE(suite::write_file(arch_file, *content));
    }
  }

  void set_uname(const std::string& answer) {
    // Prints nothing for any question but -srm, so the launcher must ask once.
    write_program(tools / "uname", "#!/bin/sh\necho called >>'" + (tools / "calls").string() +
                                       "'\n[ \"$*\" = -srm ] && printf '%s\\n' '" + answer + "'\n");
  }

  size_t uname_calls() const {
    return host::line_count(suite::read_file(tools / "calls").value_or(""));
  }

  suite::SandboxHome sandbox;
  fs::path root;
  fs::path tools;
  fs::path arch_file;
};

struct PlatformCase {
  std::optional<std::string> arch;  // the arch file's content; none: no such file
  std::vector<std::string> variables;
  const char* uname;   // what `uname -srm` says
  const char* picked;  // the binary's platform, or nullptr: refused
  const char* named;   // the machine a refusal names
  size_t uname_calls;
};

// Each machine gets its binary or one line naming it. Linux and Git Bash start
// no program to learn the machine; elsewhere uname runs once.
TEST(launcher, picks_the_binary_for_the_machine) {
  const std::vector<std::string> git_bash = {"MSYSTEM=MINGW64", "OSTYPE=msys",
                                             "MINGW_PREFIX=/mingw64", "SHELL=/usr/bin/bash"};
  const std::nullopt_t none = std::nullopt;
  const PlatformCase cases[] = {
      // The kernel's file, whatever uname or MSYSTEM would say.
      {"x86_64\n", {}, "Linux 6.1.0 aarch64", "linux-x86_64", nullptr, 0},
      {"aarch64\n", {}, "Linux 6.1.0 x86_64", "linux-arm64", nullptr, 0},
      // Not the kernel's word for arm64, but the uname's: past the host's
      // turn on Linux, the whole launcher still takes it.
      {"arm64\n", {}, "Linux 6.1.0 x86_64", "linux-arm64", nullptr, 0},
      // No line end: the read fails, and uname is asked.
      {"x86_64", {}, "Linux 6.1.0 x86_64", "linux-x86_64", nullptr, 1},
      {"x86_64\n", git_bash, "MINGW64_NT-10.0-19045 3.4.10.x86_64 x86_64", "linux-x86_64", nullptr,
       0},
      {"riscv64\n", {}, "Linux 6.1.0 x86_64", nullptr, "Linux riscv64", 0},
      // An empty file says nothing: uname does.
      {"", {}, "Linux 6.1.0 x86_64", "linux-x86_64", nullptr, 1},
      // No such file (an older kernel): uname.
      {none, {}, "Linux 5.10.0-28-amd64 x86_64", "linux-x86_64", nullptr, 1},
      {none, {}, "Linux 5.15.0 aarch64", "linux-arm64", nullptr, 1},
      {none, {}, "Linux 5.15.0 arm64", "linux-arm64", nullptr, 1},
      {none, {}, "Linux 6.1.0 armv7l", nullptr, "Linux 6.1.0 armv7l", 1},
      {none, {}, "Linux 6.1.0 i686", nullptr, "Linux 6.1.0 i686", 1},
      // Git Bash and MSYS2's 64-bit environments by their variable alone.
      {none, git_bash, "", "windows-x86_64", nullptr, 0},
      {none, {"MSYSTEM=UCRT64"}, "", "windows-x86_64", nullptr, 0},
      {none, {"MSYSTEM=CLANG64"}, "", "windows-x86_64", nullptr, 0},
      {none, {"MSYSTEM=MSYS", "OSTYPE=msys"}, "", "windows-x86_64", nullptr, 0},
      // The others, and Cygwin, through uname.
      {none,
       {"MSYSTEM=MINGW32"},
       "MINGW32_NT-10.0-19045 3.4.10.i686 i686",
       nullptr,
       "MINGW32_NT-10.0-19045 3.4.10.i686 i686",
       1},
      {none,
       {"MSYSTEM=CLANGARM64"},
       "MINGW64_NT-10.0-22631 3.5.4.aarch64 aarch64",
       nullptr,
       "MINGW64_NT-10.0-22631 3.5.4.aarch64 aarch64",
       1},
      {none,
       {"MSYSTEM=CLANG32"},
       "MINGW32_NT-10.0-22631 3.5.4.x86_64 x86_64",
       "windows-x86_64",
       nullptr,
       1},
      {none,
       {"OSTYPE=cygwin"},
       "CYGWIN_NT-10.0-19045 3.5.1-1.x86_64 x86_64",
       "windows-x86_64",
       nullptr,
       1},
      // macOS 11 is Darwin 20; under Rosetta uname says x86_64.
      {none, {}, "Darwin 23.4.0 arm64", "macos-arm64", nullptr, 1},
      {none, {}, "Darwin 20.1.0 arm64", "macos-arm64", nullptr, 1},
      {none, {}, "Darwin 21.6.0 x86_64", "macos-x86_64", nullptr, 1},
      {none, {}, "Darwin 100.0.0 x86_64", "macos-x86_64", nullptr, 1},
      {none, {}, "Darwin 19.6.0 x86_64", nullptr, "Darwin 19.6.0 x86_64", 1},
      {none, {}, "Darwin 9.8.0 x86_64", nullptr, "Darwin 9.8.0 x86_64", 1},
      {none, {}, "Darwin x.y arm64", nullptr, "Darwin x.y arm64", 1},
      {none, {}, "Darwin 23.4.0 powerpc", nullptr, "Darwin 23.4.0 powerpc", 1},
      {none, {}, "FreeBSD 14.0-RELEASE amd64", nullptr, "FreeBSD 14.0-RELEASE amd64", 1},
      {none, {}, "", nullptr, "uname said nothing", 1},
  };
  // Git Bash hands over a Windows root with backslashes, which stay as they are.
  for (const char* root_name : {"kvr", "C:\\Users\\Jane O'Neil\\kvr"}) {
    for (const PlatformCase& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "arch file: " << (c.arch ? "\"" + *c.arch + "\"" : "none")
                   << ", uname -srm: \"" << c.uname << "\", " << c.variables.size()
                   << " variables, root " << root_name);
      StandInMachine m(root_name);
      m.set_arch(c.arch);
      m.set_uname(c.uname);
      std::vector<std::string> env = {"PATH=" + m.tools.string() + ":/usr/bin:/bin",
                                      "HOME=" + m.sandbox.path().string()};
      env.insert(env.end(), c.variables.begin(), c.variables.end());
      const auto r = host::run_shell_hook(
          "sh \"${CLAUDE_PLUGIN_ROOT}/libexec/vesk\" status --session x", m.root, env, "");
      EXPECT_EQ(m.uname_calls(), c.uname_calls);
      if (c.picked != nullptr) {
        EXPECT_EQ(r.status.code(), 0) << r.status.describe() << "\nstderr: " << r.error_output;
        EXPECT_EQ(r.output, std::string(c.picked) + " status --session x\n");
        EXPECT_EQ(r.error_output, "");
      } else {
        EXPECT_EQ(r.status.code(), 1) << r.status.describe();
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(host::line_count(r.error_output), 1u) << r.error_output;
        EXPECT_TRUE(r.error_output.starts_with("kvr: ")) << r.error_output;
        EXPECT_NE(r.error_output.find("(" + std::string(c.named) + ")"), std::string::npos)
            << r.error_output;
        EXPECT_NE(r.error_output.find("build vesk from source"), std::string::npos);
      }
    }
  }
}

// The launcher names no binary but those of the platform table, wherever it
// names one (the host's turn on Linux and the whole of it alike), and every
// platform's binary is one it can pick.
TEST(launcher, names_the_binaries_of_the_platform_table) {
  const std::string text = suite::read_file(host::plugin() / "libexec" / "vesk").value_or("");
  std::vector<std::string> named;
  const std::regex name(R"(\bvesk(-[a-z0-9_]+)+|\bvesk\.exe\b)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator();
       ++it) {
    named.push_back((*it)[0].str());
  }
  std::vector<std::string> table;
  for (const host::Platform& p : host::platforms()) table.push_back(p.shipped);
  std::ranges::sort(named);
  const auto [first, last] = std::ranges::unique(named);
  named.erase(first, last);
  std::ranges::sort(table);
  EXPECT_EQ(named, table);
}

// What vesk exits with is the hook's, but a 2, which would keep the user's
// turn going, is 1: on the host's turn on Linux (the kernel's arch file) and
// through the whole launcher (no such file, uname).
TEST(launcher, passes_on_the_status_of_vesk_but_2) {
  struct Case {
    int vesk;
    int hook;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {126, 126}, {127, 127}};
  for (const bool arch_file : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "vesk exits " << c.vesk << (arch_file ? ", arch file" : ", uname"));
      StandInMachine m("kvr");
      m.set_arch(arch_file ? std::optional<std::string>("x86_64\n") : std::nullopt);
      m.set_uname("Linux 6.1.0 x86_64");
      write_program(m.root / "libexec" / "vesk-linux-x86_64",
                    "#!/bin/sh\necho ran >&2\nexit " + std::to_string(c.vesk) + "\n");
      const auto r = host::run_shell_hook(
          "\"${CLAUDE_PLUGIN_ROOT}/libexec/vesk\" hook-idle", m.root,
          {"PATH=" + m.tools.string() + ":/usr/bin:/bin", "HOME=" + m.sandbox.path().string()}, "");
      EXPECT_EQ(r.status.code(), c.hook) << r.status.describe();
      EXPECT_EQ(r.error_output, "ran\n");
      EXPECT_EQ(m.uname_calls(), arch_file ? 0u : 1u);
    }
  }
}

// Run by hand, by its path or from the plugin directory or from libexec/, the
// launcher gives vesk the absolute plugin root it lives in, so that `vesk
// status` counts steps from the right changelog. A CDPATH that holds a
// libexec/ of its own must not lead it elsewhere.
TEST(launcher, run_by_hand_gives_vesk_its_absolute_plugin_root) {
  const auto sandbox = *suite::SandboxHome::create();
  const fs::path root = sandbox.path() / "KVR plugin's root";
  const fs::path decoy = sandbox.path() / "decoy";
  fs::create_directories(decoy / "libexec");
  host::copy_tree(host::plugin(), root);
  struct HandRun {
    std::string launcher;  // as typed
    fs::path directory;
  };
  const HandRun runs[] = {
      {(root / "libexec" / "vesk").string(), sandbox.path()},
      {"libexec/vesk", root},
      {"./libexec/vesk", root},
      {"vesk", root / "libexec"},
      {"./vesk", root / "libexec"},
      {"../libexec/vesk", root / "hooks"},
  };
  for (const HandRun& run : runs) {
    // The variable set as the host sets it finds the binary beside the
    // launcher too, from each of these names of it.
    for (const auto& [with_cdpath, root_given] :
         {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
      SCOPED_TRACE(::testing::Message() << "sh " << run.launcher << " status, in " << run.directory
                                        << (with_cdpath ? ", CDPATH set" : "")
                                        << (root_given ? ", CLAUDE_PLUGIN_ROOT set" : ""));
      suite::ProcessRequest request;
      request.program = "/bin/sh";
      request.arguments = {run.launcher, "status"};
      request.working_directory = run.directory;
      request.environment = {"PATH=/usr/bin:/bin", "PWD=" + run.directory.string(),
                             "KVR_HOME=" + (sandbox.path() / "home").string()};
      if (with_cdpath) request.environment.push_back("CDPATH=" + decoy.string());
      if (root_given) request.environment.push_back("CLAUDE_PLUGIN_ROOT=" + root.string());
      const auto r = suite::run_process(request);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->status.code(), 0) << r->error_output;
      EXPECT_NE(r->output.find("plugin root: \"" + root.string() + "\" (CLAUDE_PLUGIN_ROOT)"),
                std::string::npos)
          << r->output;
    }
  }
}

// ---------------------------------------------------------------- damages

void to_crlf(const fs::path& file) {
  const std::string text = suite::read_file(file).value_or("");
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  ASSERT_TRUE(suite::write_file(file, crlf));
}

bool is_text(const fs::path& file) {
  return !file.filename().string().starts_with("vesk-") && file.extension() != ".png";
}

void every_text_file_to_crlf(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && is_text(entry.path())) to_crlf(entry.path());
  }
}

void no_exec_bit(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
}

void no_exec_bits(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) no_exec_bit(entry.path());
  }
}

// The binaries' bits lost, the launcher's kept (an archive tool that keeps
// the modes of scripts only).
void no_exec_bits_but_the_launcher(const fs::path& root) {
  for (const auto& entry : fs::directory_iterator(root / "libexec")) {
    if (entry.path().filename() != "vesk") no_exec_bit(entry.path());
  }
}

fs::path own_binary(const fs::path& root) {
  const fs::path binary = host::binary_of(root, VESK_PLATFORM);
  EXPECT_FALSE(binary.empty()) << "no " << VESK_PLATFORM << " binary in " << root;
  return binary;
}

void truncate_to(const fs::path& file, uintmax_t bytes) {
  fs::resize_file(file, bytes);
}

enum class Outcome {
  kAnnounces,  // nothing on either stream, the row queued
  kRefuses,    // one line of ours naming the machine and the remedy, nothing queued
  kCannotRun,  // the binary is there but the system cannot run it: one or two
               // lines of the shell's, nothing queued
  kHostError,  // the host cannot start the launcher: from 2.1.139 its spawn
               // fails (the host's "could not start"), before it the shell
               // says so; nothing queued, the sentinel as it was, so the
               // first turn after the remedy announces
  kShellsTwo,  // an older host's shell parses the broken launcher as a script
               // and exits 2 on its syntax error, before anything of the
               // plugin runs: the host blocks the turn. Nothing is queued.
};

// The status where the host's spawn itself fails, which no process gives.
constexpr int kSpawnFails = -1;

// What one kind of host start gives: the outcome, and every exit status it
// may end with (one, unless the shell decides, as its row says).
struct Start {
  Outcome outcome;
  std::vector<int> statuses;
};

// Release A, the one before, as a copy over it would leave it behind: the
// older vesk under the fixed name, or under the versioned names that
// releases before the fixed names shipped, for every platform.
void older_release_at(const fs::path& root, bool versioned_names) {
  fs::remove_all(root);
  host::copy_tree(host::plugin(), root);
  for (const host::Platform& platform : host::platforms()) {
    const std::string& fixed = platform.shipped;
    const fs::path to = root / "libexec" /
                        (versioned_names ? "vesk-" VESK_OLDER_VERSION "-" + platform.name +
                                               (fixed.ends_with(".exe") ? ".exe" : "")
                                         : fixed);
    fs::remove(root / "libexec" / fixed);
    fs::copy_file(VESK_OLDER_BINARY, to, fs::copy_options::overwrite_existing);
  }
  auto manifest = host::read_json(root / ".claude-plugin" / "plugin.json");
  manifest["version"] = VESK_OLDER_VERSION;
  ASSERT_TRUE(suite::write_file(root / ".claude-plugin" / "plugin.json", manifest.dump(2)));
  ASSERT_TRUE(suite::write_file(root / "libexec" / "a-file-only-A-shipped", "A\n"));
}

// Release B, this one, copied over A the way a maintainer copies a tree.
void copy_over_older_release(const fs::path& root, bool versioned_names) {
  older_release_at(root, versioned_names);
  fs::copy(host::plugin(), root,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

struct Damage {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& tools)> apply;
  Start exec_form;   // host 2.1.139 and later
  Start drops_args;  // older hosts
};

// The shipped Stop entry after each damage, as each host runs it, on a plain
// root and (from 2.1.139, the hosts that keep it whole) on one with a blank
// and a quote. An upgrade is pending, so a hook that works queues one row.
TEST(launcher, no_damage_to_the_plugin_makes_the_hook_exit_2) {
  const Start announces = {Outcome::kAnnounces, {0}};
  const Start refuses = {Outcome::kRefuses, {1}};
  const Start spawn_fails = {Outcome::kHostError, {kSpawnFails}};
  const Start cannot_exec = {Outcome::kCannotRun, {126}};
  // The hosted macOS jobs run this table too, with bash 3.2 as /bin/sh and a
  // kernel of its own; where those decide otherwise, the row says so.
  const bool macos = std::string_view(VESK_PLATFORM).starts_with("macos");
  // Linux takes a binary cut short and kills it once it runs past the end:
  // SIGSEGV, 128 + 11. macOS refuses a Mach-O whose segments run past its
  // end (126), or kills a signed one whose pages fail their check (SIGKILL).
  const Start cut_short = {Outcome::kCannotRun,
                           macos ? std::vector{126, 128 + 9} : std::vector{128 + 11}};
  const Damage damages[] = {
      {"none", [](const fs::path&, const fs::path&) {}, announces, announces},
      // The kernel looks for an interpreter named "/bin/sh\r": the spawn, or
      // the older host's shell, finds no such file (127; bash 3.2 calls it a
      // bad interpreter, 126).
      {"CRLF line ends in every text file",
       [](const fs::path& root, const fs::path&) { every_text_file_to_crlf(root); },
       spawn_fails,
       {Outcome::kHostError, macos ? std::vector{126, 127} : std::vector{127}}},
      {"every exec bit lost",
       [](const fs::path& root, const fs::path&) { no_exec_bits(root); },
       spawn_fails,
       {Outcome::kHostError, {126}}},
      {"CRLF and every exec bit lost",
       [](const fs::path& root, const fs::path&) {
         every_text_file_to_crlf(root);
         no_exec_bits(root);
       },
       spawn_fails,
       {Outcome::kHostError, {126}}},
      // The launcher gives a binary its bit back with one chmod.
      {"the binaries' exec bits lost",
       [](const fs::path& root, const fs::path&) { no_exec_bits_but_the_launcher(root); },
       announces, announces},
      // The older vesk would find nothing to announce: a row shows B ran.
      {"copied over an older release that named its binaries by version",
       [](const fs::path& root, const fs::path&) { copy_over_older_release(root, true); },
       announces, announces},
      {"copied over an older release of the same fixed names",
       [](const fs::path& root, const fs::path&) { copy_over_older_release(root, false); },
       announces, announces},
      {"copied over an older release, then CRLF and every exec bit lost",
       [](const fs::path& root, const fs::path&) {
         copy_over_older_release(root, true);
         every_text_file_to_crlf(root);
         no_exec_bits(root);
       },
       spawn_fails,
       {Outcome::kHostError, {126}}},
      {"the binaries' exec bits lost where chmod fails",
       [](const fs::path& root, const fs::path& tools) {
         no_exec_bits_but_the_launcher(root);
         write_program(tools / "chmod", "#!/bin/sh\nexit 1\n");
       },
       refuses, refuses},
      {"binary missing",
       [](const fs::path& root, const fs::path&) { fs::remove(own_binary(root)); }, refuses,
       refuses},
      {"binary empty",
       [](const fs::path& root, const fs::path&) { truncate_to(own_binary(root), 0); }, refuses,
       refuses},
      // The kernel refuses what is left, and dash and bash alike, seeing a
      // binary file, say "Exec format error" and exit 126.
      {"binary truncated to its ELF header",
       [](const fs::path& root, const fs::path&) { truncate_to(own_binary(root), 64); },
       cannot_exec, cannot_exec},
      {"binary truncated to 4 KiB",
       [](const fs::path& root, const fs::path&) { truncate_to(own_binary(root), 4096); },
       cut_short, cut_short},
      {"binary truncated to a tenth",
       [](const fs::path& root, const fs::path&) {
         const fs::path b = own_binary(root);
         truncate_to(b, fs::file_size(b) / 10);
       },
       cut_short, cut_short},
      // Text, so dash and bash alike run it as a script: a syntax error, whose
      // 2 the launcher turns into 1.
      {"binary replaced by an error page",
       [](const fs::path& root, const fs::path&) {
         ASSERT_TRUE(suite::write_file(own_binary(root),
                                       "<html>\n<body>404 (Not Found)</body>\n</html>\n"));
       },
       {Outcome::kCannotRun, {1}},
       {Outcome::kCannotRun, {1}}},
      {"binary replaced by another CPU's",
       [](const fs::path& root, const fs::path&) {
         // An ELF header for a machine this kernel does not run.
         std::string elf(
             "\x7f"
             "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\xf3\0",
             20);
         elf.resize(4096, '\0');
         ASSERT_TRUE(suite::write_file(own_binary(root), elf));
       },
       cannot_exec, cannot_exec},
      {"launcher missing",
       [](const fs::path& root, const fs::path&) { fs::remove(root / "libexec" / "vesk"); },
       spawn_fails,
       {Outcome::kHostError, {127}}},
      // The half that is left holds the whole of the host's turn on Linux,
      // which never reads the rest (see the next test for every cut).
      {"launcher truncated to half",
       [](const fs::path& root, const fs::path&) {
         const fs::path l = root / "libexec" / "vesk";
         truncate_to(l, fs::file_size(l) / 2);
       },
       announces, announces},
      // No shebang: the host's spawn refuses it; an older host's shell runs
      // it as a script, and its syntax error is the one 2 of this table.
      {"launcher turned to garbage",
       [](const fs::path& root, const fs::path&) {
         ASSERT_TRUE(suite::write_file(root / "libexec" / "vesk", "case $0 in\n(\n"));
       },
       spawn_fails,
       {Outcome::kShellsTwo, {2}}},
  };
  struct Run {
    host::Route route;
    const char* root_name;
  };
  const Run runs[] = {{host::Route::kExecForm, "kvr"},
                      {host::Route::kExecForm, "KVR plugin's root"},
                      {host::Route::kDropsArgs, "kvr"}};
  for (const Run& run : runs) {
    for (const Damage& d : damages) {
      const Start& want = run.route == host::Route::kExecForm ? d.exec_form : d.drops_args;
      const Outcome outcome = want.outcome;
      const auto expected = [&](int status) {
        return std::ranges::find(want.statuses, status) != want.statuses.end();
      };
      std::string wanted;
      for (int s : want.statuses) wanted += (wanted.empty() ? "" : " or ") + std::to_string(s);
      // Only the broken launcher an older host's shell parses may end in 2.
      EXPECT_TRUE(!expected(2) || outcome == Outcome::kShellsTwo);
      SCOPED_TRACE(::testing::Message() << d.name << ", " << host::name_of(run.route) << ", root \""
                                        << run.root_name << "\"");
      const auto sandbox = *suite::SandboxHome::create();
      const fs::path root = sandbox.path() / run.root_name;
      const fs::path home = sandbox.path() / "home";
      const fs::path tools = sandbox.path() / "tools";
      fs::create_directories(tools);
      host::copy_tree(host::plugin(), root);
      const auto hooks = host::stop_hooks_of(root);  // read before any damage
      d.apply(root, tools);
      const fs::path perch = home / "veskery" / "self";
      fs::create_directories(perch);
      ASSERT_TRUE(suite::write_file(perch / "ready", ""));
      ASSERT_TRUE(suite::write_file(
          perch / "info.json",
          nlohmann::json{{"session_id", host::kSession}, {"mode", "listen"}}.dump()));
      ASSERT_TRUE(suite::write_sentinel(home, VESK_OLDER_VERSION));
      for (const auto& hook : hooks) {
        const auto started = host::run_hook(hook, run.route, root,
                                            {"PATH=" + tools.string() + ":/usr/bin:/bin",
                                             "HOME=" + home.string(), "KVR_HOME=" + home.string()},
                                            host::host_payload());
        const int64_t rows = suite::count_version_change_rows(home, "self");
        const std::string sentinel = suite::read_sentinel(home).value_or("<none>");
        if (!started) {
          EXPECT_TRUE(expected(kSpawnFails))
              << "the host could not start it (" << started.error() << "), wanted " << wanted;
          EXPECT_EQ(rows, 0);
          EXPECT_NE(sentinel.find(VESK_OLDER_VERSION), std::string::npos) << sentinel;
          continue;
        }
        const suite::ProcessResult& r = *started;
        ASSERT_TRUE(r.status.code().has_value()) << r.status.describe();
        EXPECT_TRUE(expected(*r.status.code()))
            << r.status.describe() << ", wanted " << wanted << "\nstderr: " << r.error_output;
        EXPECT_EQ(r.output, "");
        switch (outcome) {
          case Outcome::kAnnounces:
            EXPECT_EQ(r.error_output, "");
            EXPECT_EQ(rows, 1);
            EXPECT_EQ(fs::status(own_binary(root)).permissions() & fs::perms::owner_exec,
                      fs::perms::owner_exec);
            break;
          case Outcome::kRefuses:
            EXPECT_EQ(host::line_count(r.error_output), 1u) << r.error_output;
            EXPECT_TRUE(r.error_output.starts_with("kvr: ")) << r.error_output;
            EXPECT_NE(r.error_output.find("Linux "), std::string::npos) << r.error_output;
            EXPECT_NE(r.error_output.find("the kvr plugin"), std::string::npos) << r.error_output;
            EXPECT_EQ(rows, 0);
            break;
          case Outcome::kCannotRun:
            // The shell's words, not ours: an exec error, a text file's syntax
            // error when the shell runs it as a script (bash, as /bin/sh, adds
            // the offending line), or "Segmentation fault".
            EXPECT_GE(host::line_count(r.error_output), 1u) << r.error_output;
            EXPECT_LE(host::line_count(r.error_output), 2u) << r.error_output;
            EXPECT_EQ(rows, 0);
            break;
          case Outcome::kHostError:
            EXPECT_EQ(run.route, host::Route::kDropsArgs) << "the host started it";
            EXPECT_EQ(host::line_count(r.error_output), 1u) << r.error_output;
            EXPECT_EQ(rows, 0);
            EXPECT_NE(sentinel.find(VESK_OLDER_VERSION), std::string::npos) << sentinel;
            break;
          case Outcome::kShellsTwo:
            EXPECT_EQ(run.route, host::Route::kDropsArgs);
            EXPECT_NE(r.error_output.find("yntax error"), std::string::npos) << r.error_output;
            EXPECT_EQ(rows, 0);
            break;
        }
      }
    }
  }
}

// `sh libexec/vesk status`, which works whatever the launcher's mode and line
// ends, tells what keeps the host from starting it and the remedy.
TEST(launcher, status_names_what_keeps_the_host_from_starting_it) {
  struct Case {
    const char* name;
    const char* root_name;
    std::function<void(const fs::path& root)> damage;
    std::vector<std::string> words;  // in the output, in this order
  };
  const Case cases[] = {
      {"intact", "kvr", [](const fs::path&) {}, {"launcher: ", "(the host can start it)"}},
      {"CRLF",
       "kvr",
       [](const fs::path& root) { to_crlf(root / "libexec" / "vesk"); },
       {"has CRLF line ends", "reinstall the kvr plugin"}},
      {"exec bit lost",
       "kvr",
       [](const fs::path& root) { no_exec_bit(root / "libexec" / "vesk"); },
       {"has lost its exec bit", "chmod +x"}},
      {"a root with a blank",
       "KVR plugin's root",
       [](const fs::path&) {},
       {"(the host can start it)", "hosts before 2.1.139", "update the host"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sandbox = *suite::SandboxHome::create();
    const fs::path root = sandbox.path() / c.root_name;
    host::copy_tree(host::plugin(), root);
    c.damage(root);
    const auto r = host::run_shell_hook(
        "sh \"${CLAUDE_PLUGIN_ROOT}/libexec/vesk\" status", root,
        {"PATH=/usr/bin:/bin", "KVR_HOME=" + (sandbox.path() / "home").string()}, "");
    EXPECT_EQ(r.status.code(), 0) << r.error_output;
    size_t at = 0;
    for (const std::string& w : c.words) {
      at = r.output.find(w, at);
      EXPECT_NE(at, std::string::npos) << w << " in:\n" << r.output;
      if (at == std::string::npos) break;
    }
    if (std::string_view(c.name) != "a root with a blank") {
      EXPECT_EQ(r.output.find("hosts before 2.1.139"), std::string::npos) << r.output;
    }
  }
}

// A launcher cut short at any byte, as a failed copy leaves it, started as
// the exec form and as `sh FILE` starts it: never 2. Every byte of its top,
// the trap and the host's turn on Linux, which runs vesk, then every 17th.
TEST(launcher, a_launcher_cut_short_never_exits_2) {
  const auto sandbox = *suite::SandboxHome::create();
  const fs::path root = sandbox.path() / "kvr";
  host::copy_tree(host::plugin(), root);
  const fs::path launcher = root / "libexec" / "vesk";
  const std::string text = suite::read_file(launcher).value_or("");
  const size_t top = text.find("\nfi #\n");
  ASSERT_NE(top, std::string::npos) << "no end of the host's turn on Linux";
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "KVR_HOME=" + (sandbox.path() / "home").string()};
  for (size_t cut = 0; cut < text.size(); cut += cut <= top + 6 ? 1 : 17) {
    ASSERT_TRUE(suite::write_file(launcher, text.substr(0, cut)));
    for (const bool by_sh : {false, true}) {
      suite::ProcessRequest request;
      request.program = by_sh ? fs::path("/bin/sh") : launcher;
      if (by_sh) request.arguments.push_back(launcher.string());
      request.arguments.push_back("hook-idle");
      request.environment = env;
      request.input = host::host_payload();
      const auto r = suite::run_process(request);
      if (!r) continue;  // the spawn refused a file without a shebang: the host's error
      EXPECT_NE(r->status.code(), 2)
          << "cut at byte " << cut << (by_sh ? ", sh FILE" : "") << ": " << r->error_output;
    }
  }
}

}  // namespace
