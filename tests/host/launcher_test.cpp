// The plugin's launcher, libexec/vesk, and the shipped Stop command that runs
// it: which binary it picks for each machine (through a stand-in uname, with
// the variables Git Bash sets), and what the hook does after each damage a
// plugin's files may suffer on the way to a user. No row may exit 2.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

constexpr const char* kPlatforms[] = {"linux-x86_64", "linux-arm64", "windows-x86_64"};

// Shell text for a program that prints one line: what it is and its arguments.
std::string stand_in(std::string_view what) {
  return "#!/bin/sh\nprintf '%s %s\\n' '" + std::string(what) + "' \"$*\"\n";
}

void write_program(const fs::path& path, const std::string& text) {
  ASSERT_TRUE(suite::write_file(path, text));
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// A copy of the plugin whose three binaries are stand-ins that name their
// platform, and a uname that answers `uname -sm` with the machine given and
// counts its calls.
struct StandInMachine {
  explicit StandInMachine(std::string_view root_name) : sandbox(*suite::SandboxHome::create()) {
    root = sandbox.path() / std::string(root_name);
    tools = sandbox.path() / "tools";
    fs::create_directories(tools);
    host::copy_tree(host::plugin(), root);
    const std::string version = VESK_PROJECT_VERSION;
    for (std::string_view platform : kPlatforms) {
      const fs::path real = host::binary_of(root, platform);
      if (!real.empty()) fs::remove(real);
      const std::string suffix = platform.starts_with("windows") ? ".exe" : "";
      write_program(root / "libexec" / ("vesk-" + version + "-" + std::string(platform) + suffix),
                    stand_in(platform));
    }
  }

  void set_uname(const std::string& answer) {
    // Prints nothing for any question but -sm, so the launcher must ask once.
    write_program(tools / "uname", "#!/bin/sh\necho called >>'" + (tools / "calls").string() +
                                       "'\n[ \"$*\" = -sm ] && printf '%s\\n' '" + answer + "'\n");
  }

  size_t uname_calls() const {
    return host::line_count(suite::read_file(tools / "calls").value_or(""));
  }

  suite::SandboxHome sandbox;
  fs::path root;
  fs::path tools;
};

struct PlatformCase {
  const char* machine;  // what `uname -sm` says
  std::vector<std::string> variables;
  const char* picked;  // the binary's platform, or nullptr: refused
};

// Each machine gets its binary or one line naming it; uname runs once.
TEST(launcher, picks_the_binary_for_the_machine_from_one_uname) {
  const std::vector<std::string> git_bash = {"MSYSTEM=MINGW64", "OSTYPE=msys",
                                             "MINGW_PREFIX=/mingw64", "SHELL=/usr/bin/bash"};
  const PlatformCase cases[] = {
      {"Linux x86_64", {}, "linux-x86_64"},
      {"Linux aarch64", {}, "linux-arm64"},
      {"Linux arm64", {}, "linux-arm64"},
      {"MINGW64_NT-10.0-19045 x86_64", git_bash, "windows-x86_64"},
      {"MSYS_NT-10.0-22631 x86_64", {"MSYSTEM=MSYS", "OSTYPE=msys"}, "windows-x86_64"},
      {"CYGWIN_NT-10.0-19045 x86_64", {"OSTYPE=cygwin"}, "windows-x86_64"},
      {"MINGW32_NT-10.0-19045 i686", {"MSYSTEM=MINGW32", "OSTYPE=msys"}, nullptr},
      {"MINGW64_NT-10.0-22631 aarch64", {"MSYSTEM=CLANGARM64"}, nullptr},
      {"Darwin arm64", {}, nullptr},
      {"Darwin x86_64", {}, nullptr},
      {"Linux armv7l", {}, nullptr},
      {"Linux riscv64", {}, nullptr},
      {"Linux i686", {}, nullptr},
      {"FreeBSD amd64", {}, nullptr},
      {"", {}, nullptr},
  };
  // Git Bash hands over a Windows root with backslashes, which stay as they are.
  for (const char* root_name : {"kvr", "C:\\Users\\Jane O'Neil\\kvr"}) {
    for (const PlatformCase& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "uname -sm: \"" << c.machine << "\", root " << root_name);
      StandInMachine m(root_name);
      m.set_uname(c.machine);
      std::vector<std::string> env = {"PATH=" + m.tools.string() + ":/usr/bin:/bin",
                                      "HOME=" + m.sandbox.path().string()};
      env.insert(env.end(), c.variables.begin(), c.variables.end());
      const auto r = host::run_shell_hook(
          "sh \"${CLAUDE_PLUGIN_ROOT}/libexec/vesk\" status --session x", m.root, env, "");
      EXPECT_EQ(m.uname_calls(), 1u);
      if (c.picked != nullptr) {
        EXPECT_EQ(r.status.code(), 0) << r.status.describe() << "\nstderr: " << r.error_output;
        EXPECT_EQ(r.output, std::string(c.picked) + " status --session x\n");
        EXPECT_EQ(r.error_output, "");
      } else {
        EXPECT_EQ(r.status.code(), 1) << r.status.describe();
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(host::line_count(r.error_output), 1u) << r.error_output;
        const std::string named = *c.machine ? c.machine : "uname said nothing";
        EXPECT_NE(r.error_output.find("(" + named + ")"), std::string::npos) << r.error_output;
        EXPECT_NE(r.error_output.find("build vesk from source"), std::string::npos);
      }
    }
  }
}

// Run by hand, by its path or from the plugin directory, the launcher gives
// vesk the plugin root it lives in, so that `vesk status` counts steps from the
// right changelog.
TEST(launcher, run_by_hand_gives_vesk_its_plugin_root) {
  const auto sandbox = *suite::SandboxHome::create();
  const fs::path root = sandbox.path() / "KVR plugin's root";
  host::copy_tree(host::plugin(), root);
  for (const bool from_root : {false, true}) {
    suite::ProcessRequest request;
    request.program = "/bin/sh";
    request.arguments = {from_root ? "libexec/vesk" : (root / "libexec" / "vesk").string(),
                         "status"};
    if (from_root) request.working_directory = root;
    request.environment = {"PATH=/usr/bin:/bin", "PWD=" + root.string(),
                           "KVR_HOME=" + (sandbox.path() / "home").string()};
    const auto r = suite::run_process(request);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status.code(), 0) << r->error_output;
    EXPECT_NE(r->output.find("plugin root: \"" + root.string() + "\" (CLAUDE_PLUGIN_ROOT)"),
              std::string::npos)
        << r->output;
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
  return !file.filename().string().starts_with("vesk-");
}

void every_text_file_to_crlf(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && is_text(entry.path())) to_crlf(entry.path());
  }
}

void no_exec_bits(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      fs::permissions(entry.path(),
                      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::remove);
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
  kAnnounces,  // exit 0, nothing on either stream, the row queued
  kRefuses,    // exit 1, one line of ours naming the machine, nothing queued
  kNotTwo,     // the plugin's own files are broken: anything but 2, nothing queued
};

struct Damage {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& tools)> apply;
  Outcome outcome;
};

// The shipped Stop command after each damage, on a plain root and on one with
// a blank and a quote. An upgrade is pending, so a hook that works queues one
// row; one that cannot run says so in one line and exits 1.
TEST(launcher, no_damage_to_the_plugin_makes_the_hook_exit_2) {
  const Damage damages[] = {
      {"none", [](const fs::path&, const fs::path&) {}, Outcome::kAnnounces},
      {"CRLF line ends in every text file",
       [](const fs::path& root, const fs::path&) { every_text_file_to_crlf(root); },
       Outcome::kAnnounces},
      {"every exec bit lost", [](const fs::path& root, const fs::path&) { no_exec_bits(root); },
       Outcome::kAnnounces},
      {"CRLF and every exec bit lost",
       [](const fs::path& root, const fs::path&) {
         every_text_file_to_crlf(root);
         no_exec_bits(root);
       },
       Outcome::kAnnounces},
      {"exec bit lost where chmod fails",
       [](const fs::path& root, const fs::path& tools) {
         no_exec_bits(root);
         write_program(tools / "chmod", "#!/bin/sh\nexit 1\n");
       },
       Outcome::kRefuses},
      {"binary missing",
       [](const fs::path& root, const fs::path&) { fs::remove(own_binary(root)); },
       Outcome::kRefuses},
      {"binary empty",
       [](const fs::path& root, const fs::path&) { truncate_to(own_binary(root), 0); },
       Outcome::kRefuses},
      {"binary truncated to its ELF header",
       [](const fs::path& root, const fs::path&) { truncate_to(own_binary(root), 64); },
       Outcome::kRefuses},
      {"binary truncated to 4 KiB",
       [](const fs::path& root, const fs::path&) { truncate_to(own_binary(root), 4096); },
       Outcome::kRefuses},
      {"binary truncated to a tenth",
       [](const fs::path& root, const fs::path&) {
         const fs::path b = own_binary(root);
         truncate_to(b, fs::file_size(b) / 10);
       },
       Outcome::kRefuses},
      {"binary replaced by an error page",
       [](const fs::path& root, const fs::path&) {
         ASSERT_TRUE(suite::write_file(own_binary(root),
                                       "<html>\n<body>404 (Not Found)</body>\n</html>\n"));
       },
       Outcome::kRefuses},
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
       Outcome::kRefuses},
      {"launcher missing",
       [](const fs::path& root, const fs::path&) { fs::remove(root / "libexec" / "vesk"); },
       Outcome::kNotTwo},
      {"launcher truncated to half",
       [](const fs::path& root, const fs::path&) {
         const fs::path l = root / "libexec" / "vesk";
         truncate_to(l, fs::file_size(l) / 2);
       },
       Outcome::kNotTwo},
      {"launcher turned to garbage",
       [](const fs::path& root, const fs::path&) {
         ASSERT_TRUE(suite::write_file(root / "libexec" / "vesk", "case $0 in\n(\n"));
       },
       Outcome::kNotTwo},
  };
  for (const char* root_name : {"kvr", "KVR plugin's root"}) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(::testing::Message() << d.name << ", root \"" << root_name << "\"");
      const auto sandbox = *suite::SandboxHome::create();
      const fs::path root = sandbox.path() / root_name;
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
        const auto r = host::run_shell_hook(hook.command, root,
                                            {"PATH=" + tools.string() + ":/usr/bin:/bin",
                                             "HOME=" + home.string(), "KVR_HOME=" + home.string()},
                                            host::host_payload());
        EXPECT_NE(r.status.code(), 2) << r.status.describe() << "\nstderr: " << r.error_output;
        EXPECT_TRUE(r.status.code().has_value()) << r.status.describe();
        EXPECT_EQ(r.output, "");
        const int64_t rows = suite::count_version_change_rows(home, "self");
        switch (d.outcome) {
          case Outcome::kAnnounces:
            EXPECT_EQ(r.status.code(), 0) << r.status.describe() << "\nstderr: " << r.error_output;
            EXPECT_EQ(r.error_output, "");
            EXPECT_EQ(rows, 1);
            EXPECT_EQ(fs::status(own_binary(root)).permissions() & fs::perms::owner_exec,
                      fs::perms::owner_exec);
            break;
          case Outcome::kRefuses:
            EXPECT_EQ(r.status.code(), 1) << r.status.describe();
            EXPECT_EQ(host::line_count(r.error_output), 1u) << r.error_output;
            EXPECT_TRUE(r.error_output.starts_with("kvr: ")) << r.error_output;
            EXPECT_NE(r.error_output.find("Linux "), std::string::npos) << r.error_output;
            EXPECT_NE(r.error_output.find("the kvr plugin"), std::string::npos) << r.error_output;
            EXPECT_EQ(rows, 0);
            break;
          case Outcome::kNotTwo:
            EXPECT_EQ(rows, 0);
            break;
        }
      }
    }
  }
}

}  // namespace
