#include "vesk/cli.h"

#include <array>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "vesk/context.h"
#include "vesk/diagnosis_log.h"
#include "vesk/echo_commune.h"
#include "vesk/hook_idle.h"
#include "vesk/host_io.h"
#include "vesk/payload.h"
#include "vesk/problems.h"
#include "vesk/status.h"
#include "vesk/text.h"
#include "vesk/version_remind.h"

namespace vesk {
namespace {

constexpr std::string_view kHookIdle = "hook-idle";
constexpr std::string_view kVersionRemind = "version-remind";
constexpr std::string_view kStatus = "status";
constexpr std::string_view kEchoCommune = "echo-commune";
constexpr std::string_view kHelp = "help";
constexpr std::array<std::string_view, 5> kCommands = {kHookIdle, kVersionRemind, kStatus,
                                                       kEchoCommune, kHelp};

// The exit status of a command-line mistake. Only version-remind, which no
// host runs as a hook, keeps 2; everywhere else 2 would tell a host that ran
// us as a Stop hook to block the user's turn.
constexpr int kUsageError = 1;
constexpr int kRemindUsageError = 2;

void error_line(std::string_view command, std::string_view message) {
  const std::string line = command.empty()
                               ? fmt::format("vesk: {}\n", one_line(message))
                               : fmt::format("vesk {}: {}\n", command, one_line(message));
  write_standard_error(line);
}

// Every write stands under the lock against a fresh read, so a run that
// broke off leaves nothing the next one cannot finish.
void report_internal_error(const std::string& home, std::string_view what) {
  const std::string problem = problems::internal_error(what);
  error_line(kHookIdle, problem);
  log_problem(home, kHookIdle, problem);
}

HookPayload read_hook_payload() {
  // No payload comes from a terminal: a person who runs the hook by hand gets
  // an answer at once instead of a wait.
  if (stdin_is_terminal()) return {};
  return read_payload(read_stdin);
}

// `given`: the payload a bare `vesk` has read already; otherwise it is read
// here.
int hook_idle_main(const char* argv0, const char* const* envp,
                   std::optional<HookPayload> given = std::nullopt) {
  ignore_broken_pipes();
  std::string home;
  try {
    const HookContext ctx = hook_context(capture_environment(envp), argv0);
    home = ctx.home;
    const HookResult result = run_hook_idle(ctx, given ? std::move(*given) : read_hook_payload());
    if (!result.problem.empty()) {
      error_line(kHookIdle, result.problem);
      log_problem(ctx.home, kHookIdle, result.problem);
    }
  } catch (const std::exception& e) {
    report_internal_error(home, e.what());
  } catch (...) {
    report_internal_error(home, "unknown exception");
  }
  return 0;
}

// The first word that is not an option: the command, if any.
std::optional<std::string_view> command_word(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with('-')) return arg;
  }
  return std::nullopt;
}

bool is_command(std::string_view word) {
  for (const std::string_view c : kCommands) {
    if (word == c) return true;
  }
  return false;
}

// The parser with every command and the values it fills in.
struct CommandLine {
  CLI::App app{"vesk: the KVR plugin's helper. Announces plugin upgrades to the session.", "vesk"};
  std::string version;
  std::string session;
  std::string perch_id;
  CLI::App* remind = nullptr;
  CLI::App* status = nullptr;
  CLI::App* echo = nullptr;

  CommandLine() {
    app.set_version_flag("-V,--version", fmt::format("vesk {}", build_version()));
    app.footer(
        "With no command and a Stop-hook payload on standard input (a host that drops the "
        "hook's arguments), vesk runs hook-idle.");
    app.add_subcommand(std::string(kHookIdle),
                       "Stop-hook entry: reads the host's JSON payload on standard input; always "
                       "exits 0 and prints nothing on standard output");
    remind =
        app.add_subcommand(std::string(kVersionRemind),
                           "Record VERSION in the sentinel, so the next turn compares against it");
    remind->add_option("VERSION", version, "A semver version such as 1.10.10")->required();
    status = app.add_subcommand(
        std::string(kStatus),
        "Explain what hook-idle would do now and why; reads only, writes nothing");
    status->add_option("--session", session, "Also tell whether session ID has a perch");
    echo =
        app.add_subcommand(std::string(kEchoCommune), "Internal: the echo commune of a live perch");
    echo->group("");  // hidden from --help
    echo->add_option("PERCH_ID", perch_id)->required();
    app.add_subcommand(std::string(kHelp),
                       "Print this usage, or with COMMAND that command's usage");
  }
};

bool is_help_option(std::string_view arg) {
  return arg == "-h" || arg == "--help";
}

// -h or --help anywhere before a "--", or the help command: a person asking,
// never a host running a hook.
bool asks_for_help(int argc, char** argv, std::optional<std::string_view> command) {
  if (command == kHelp) return true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (is_help_option(arg)) return true;
  }
  return false;
}

// -V or --version anywhere before a "--": like help, a person asking, so
// that `vesk -V hook-idle` prints the version instead of running the hook.
bool asks_for_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "-V" || arg == "--version") return true;
  }
  return false;
}

// Prints the usage asked for and touches nothing else: `vesk help COMMAND`
// and `vesk COMMAND --help` give that command's, anything else the general
// one.
int help_main(int argc, char** argv, std::optional<std::string_view> command) {
  std::optional<std::string_view> topic = command;
  if (command == kHelp) {
    topic.reset();
    bool after_help = false;
    for (int i = 1; i < argc && !topic; ++i) {
      const std::string_view arg = argv[i];
      if (arg.starts_with('-')) continue;
      if (after_help) topic = arg;
      after_help = after_help || arg == kHelp;
    }
  }
  if (topic && !is_command(*topic)) {
    if (command == kHelp) {
      error_line("", fmt::format("unknown command '{}'; see `vesk --help`", *topic));
      return kUsageError;
    }
    topic.reset();  // `vesk bogus --help`: the general usage names the commands
  }
  const CommandLine cli;
  if (topic && *topic != kHelp) {
    write_standard_output(cli.app.get_subcommand(std::string(*topic))->help("vesk"));
  } else {
    write_standard_output(cli.app.help());
  }
  return 0;
}

// `--session` with nothing after it but another option: CLI11 would say
// "1 required TEXT missing".
bool session_lacks_value(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--session") continue;
    if (i + 1 == argc || std::string_view(argv[i + 1]).starts_with('-')) return true;
  }
  return false;
}

// What a bare `vesk` tells of standard input when it holds no Stop payload.
std::string not_a_stop_payload(const HookPayload& payload) {
  constexpr std::string_view kAdvice =
      "vesk runs as the Stop hook (`vesk hook-idle`); see `vesk --help`";
  if (payload.ending == PayloadEnding::kEmpty) {
    return fmt::format("no command given, and nothing on standard input; {}", kAdvice);
  }
  if (payload.ending != PayloadEnding::kObject) {
    // The payload's own words name its remedy as the Stop hook's.
    return fmt::format("no command given, and no Stop-hook payload on standard input ({})",
                       describe_payload_problem(payload));
  }
  if (!payload.event) {
    return fmt::format(
        "no command given, and the JSON object on standard input names no hook_event_name; {}",
        kAdvice);
  }
  return fmt::format(
      "no command given, and the payload on standard input is the host's {} hook, not its Stop "
      "hook; {}",
      vesk::quoted(*payload.event), kAdvice);
}

// A bare `vesk`. Run by hand from a terminal: the usage, at once. Started by a
// host that drops a hook's arguments (older hosts run the exec form's
// `command` alone): its Stop payload on standard input makes this the Stop
// hook. Anything else is a mistake, told in one line with status 1; the wait
// for input is the hook's, bounded.
int bare_main(const char* argv0, const char* const* envp) {
  if (stdin_is_terminal()) {
    write_standard_output(CommandLine().app.help());
    return 0;
  }
  ignore_broken_pipes();
  HookPayload payload = read_payload(read_stdin);
  if (payload.ending == PayloadEnding::kObject && payload.event == "Stop") {
    return hook_idle_main(argv0, envp, std::move(payload));
  }
  error_line("", not_a_stop_payload(payload));
  return kUsageError;
}

int parsed_main(int argc, char** argv, const char* const* envp,
                std::optional<std::string_view> command) {
  if (command == kStatus && session_lacks_value(argc, argv)) {
    error_line(kStatus,
               "--session needs a value: the session ID (the name of the host's transcript "
               "file); see `vesk status --help`");
    return kUsageError;
  }
  CommandLine cli;
  CLI::App& app = cli.app;
  const std::string& version = cli.version;
  const std::string& session = cli.session;
  const std::string& perch_id = cli.perch_id;
  CLI::App* remind = cli.remind;
  CLI::App* status = cli.status;
  CLI::App* echo = cli.echo;

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --version
    std::ostringstream out;
    std::ostringstream err;
    app.exit(e, out, err);
    write_standard_output(out.str());
    return 0;
  } catch (const CLI::ParseError& e) {
    // The parser's own words, without the name of its error class.
    if (command == kVersionRemind) {
      error_line(kVersionRemind, e.what());
      write_standard_error(
          "Usage: vesk version-remind VERSION (a semver version such as 1.10.10)\n");
      return kRemindUsageError;
    }
    if (command) {
      error_line(*command, fmt::format("{}; see `vesk {} --help`", e.what(), *command));
    } else {
      error_line("", fmt::format("{}; see `vesk --help`", e.what()));
    }
    return kUsageError;
  }

  const Environment env = capture_environment(envp);
  if (status->parsed()) {
    write_standard_output(
        render_status(env, session.empty() ? std::nullopt : std::optional<std::string>(session)));
    return 0;
  }
  const std::string home = product_home(env).value_or(std::string());
  if (remind->parsed()) {
    if (auto done = version_remind(home, version); !done) {
      error_line(kVersionRemind, done.error().message);
      return 1;
    }
    return 0;
  }
  if (echo->parsed()) {
    if (auto done = run_echo_commune(home, perch_id); !done) {
      error_line(kEchoCommune, done.error());
      return 1;
    }
    return 0;
  }
  // Only top-level options that are neither --help nor --version: CLI11
  // already refused any other.
  error_line("", "no command given; see `vesk --help`");
  return kUsageError;
}

}  // namespace

int run_cli(int argc, char** argv, const char* const* envp) {
  // The Stop hook takes the shortest road: no parser, and whatever the host
  // adds to the command line, before or after, is tolerated. Only a request
  // for help, which no host makes, comes first.
  const std::optional<std::string_view> command = command_word(argc, argv);
  const bool help = asks_for_help(argc, argv, command);
  const bool version = !help && asks_for_version(argc, argv);
  if (command == kHookIdle && !help && !version) {
    return hook_idle_main(argc > 0 ? argv[0] : "vesk", envp);
  }
  try {
    if (help) return help_main(argc, argv, command);
    if (version) {
      write_standard_output(fmt::format("vesk {}\n", build_version()));
      return 0;
    }
    if (argc <= 1) return bare_main(argc > 0 ? argv[0] : "vesk", envp);
    if (command && !is_command(*command)) {
      error_line("", fmt::format("unknown command '{}'; see `vesk --help`", *command));
      return kUsageError;
    }
    return parsed_main(argc, argv, envp, command);
  } catch (const std::exception& e) {
    error_line("", fmt::format("internal error: {}", e.what()));
  } catch (...) {
    error_line("", "internal error");
  }
  return 1;
}

}  // namespace vesk
