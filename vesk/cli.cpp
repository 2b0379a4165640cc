#include "vesk/cli.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vesk/context.h"
#include "vesk/echo_commune.h"
#include "vesk/hook_idle.h"
#include "vesk/payload.h"
#include "vesk/text.h"
#include "vesk/version_remind.h"

namespace vesk {
namespace {

constexpr std::string_view kHookIdle = "hook-idle";
constexpr std::string_view kVersionRemind = "version-remind";

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void error_line(std::string_view command, std::string_view message) {
  const std::string line = command.empty()
                               ? fmt::format("vesk: {}\n", one_line(message))
                               : fmt::format("vesk {}: {}\n", command, one_line(message));
  write_fd(STDERR_FILENO, line);
}

// Standard input up to one byte past the payload limit: enough to tell an
// oversized payload, which counts as one without a session.
std::string read_payload() {
  std::string out;
  char buf[16384];
  while (out.size() <= kMaxPayloadBytes) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int hook_idle_main(const char* argv0, const char* const* envp) {
  // A host that closed our standard error must not turn a message into a
  // SIGPIPE death.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    const HookContext ctx = hook_context(capture_environment(envp), argv0);
    const HookResult result = run_hook_idle(ctx, read_payload());
    if (!result.problem.empty()) error_line(kHookIdle, result.problem);
  } catch (const std::exception& e) {
    error_line(kHookIdle, fmt::format("internal error: {}", e.what()));
  } catch (...) {
    error_line(kHookIdle, "internal error");
  }
  return 0;
}

int remind_main(const std::string& version, const char* const* envp) {
  const std::string home = product_home(capture_environment(envp)).value_or(std::string());
  if (auto done = version_remind(home, version); !done) {
    error_line(kVersionRemind, done.error().message);
    return 1;
  }
  return 0;
}

constexpr std::string_view kMainUsage =
    "vesk: the KVR plugin's helper. Announces plugin upgrades to the session.\n"
    "Usage: vesk [OPTIONS] SUBCOMMAND\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "\n"
    "Subcommands:\n"
    "  hook-idle                   Stop-hook entry: reads the host's JSON payload on standard\n"
    "                              input; always exits 0 and prints nothing on standard output\n"
    "  version-remind              Record VERSION in the sentinel, so the next turn compares\n"
    "                              against it\n";

constexpr std::string_view kRemindUsage =
    "Record VERSION in the sentinel, so the next turn compares against it\n"
    "Usage: vesk version-remind [OPTIONS] VERSION\n"
    "\n"
    "Positionals:\n"
    "  VERSION TEXT REQUIRED       A semver version such as 1.10.10\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n";

constexpr std::string_view kEchoUsage = "Usage: vesk echo-commune PERCH_ID\n";

bool is_help(std::string_view arg) {
  return arg == "-h" || arg == "--help";
}

// A mistake on the command line: the message, then the usage of the command
// concerned, on standard error; exit status 2.
int usage_error(std::string_view message, std::string_view usage) {
  write_fd(STDERR_FILENO, fmt::format("vesk: {}\n{}", message, usage));
  return 2;
}

// The subcommand's single positional argument, or the exit status when there
// is none to run with (help shown, or a mistake reported).
std::expected<std::string, int> one_argument(int argc, char** argv, std::string_view name,
                                             std::string_view usage) {
  std::vector<std::string_view> positionals;
  bool options_done = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && is_help(arg)) {
      write_fd(STDOUT_FILENO, usage);
      return std::unexpected(0);
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return std::unexpected(usage_error(fmt::format("unknown option {}", arg), usage));
    } else {
      positionals.push_back(arg);
    }
  }
  if (positionals.empty()) {
    return std::unexpected(usage_error(fmt::format("{} is required", name), usage));
  }
  if (positionals.size() > 1) {
    return std::unexpected(
        usage_error(fmt::format("unexpected argument {}", positionals[1]), usage));
  }
  return std::string(positionals[0]);
}

// The commands other than hook-idle. A hand-written parser: a general one
// brings the iostream library's start-up work into every run of the binary,
// the Stop hook's included, for three subcommands and two options.
int parsed_main(int argc, char** argv, const char* const* envp) {
  if (argc < 2) return usage_error("a subcommand is required", kMainUsage);
  const std::string_view command = argv[1];
  if (is_help(command)) {
    write_fd(STDOUT_FILENO, kMainUsage);
    return 0;
  }
  if (command == "--version") {
    write_fd(STDOUT_FILENO, fmt::format("vesk {}\n", build_version()));
    return 0;
  }
  if (command == kVersionRemind) {
    const auto version = one_argument(argc, argv, "VERSION", kRemindUsage);
    return version ? remind_main(*version, envp) : version.error();
  }
  if (command == "echo-commune") {
    const auto perch_id = one_argument(argc, argv, "PERCH_ID", kEchoUsage);
    if (!perch_id) return perch_id.error();
    const std::string home = product_home(capture_environment(envp)).value_or(std::string());
    if (auto done = run_echo_commune(home, *perch_id); !done) {
      error_line("echo-commune", done.error());
      return 1;
    }
    return 0;
  }
  return usage_error(fmt::format("unknown subcommand {}", command), kMainUsage);
}

}  // namespace

int run_cli(int argc, char** argv, const char* const* envp) {
  // The Stop hook takes the shortest road: no parser, and whatever the host
  // appends to the command line is tolerated.
  if (argc >= 2 && std::string_view(argv[1]) == kHookIdle) {
    return hook_idle_main(argv[0], envp);
  }
  try {
    return parsed_main(argc, argv, envp);
  } catch (const std::exception& e) {
    error_line("", fmt::format("internal error: {}", e.what()));
  } catch (...) {
    error_line("", "internal error");
  }
  return 1;
}

}  // namespace vesk
