#include "vesk/cli.h"

#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "vesk/console.h"
#include "vesk/context.h"
#include "vesk/echo_commune.h"
#include "vesk/hook_idle.h"
#include "vesk/payload.h"
#include "vesk/text.h"
#include "vesk/version_remind.h"

namespace vesk {
namespace {

constexpr std::string_view kHookIdle = "hook-idle";

void error_line(std::string_view command, std::string_view message) {
  const std::string line = command.empty()
                               ? fmt::format("vesk: {}\n", one_line(message))
                               : fmt::format("vesk {}: {}\n", command, one_line(message));
  write_standard_error(line);
}

// Standard input up to one byte past the payload limit: enough to tell an
// oversized payload, which counts as one without a session.
std::string read_payload() {
  std::string out;
  char buf[16384];
  while (out.size() <= kMaxPayloadBytes) {
    const size_t n = read_standard_input(buf, sizeof buf);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

int hook_idle_main(const char* argv0, const char* const* envp) {
  // A host that closed our standard error must not turn a message into a
  // SIGPIPE death.
  ignore_broken_pipes();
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

int parsed_main(int argc, char** argv, const char* const* envp) {
  CLI::App app{"vesk: the KVR plugin's helper. Announces plugin upgrades to the session.", "vesk"};
  app.set_version_flag("--version", fmt::format("vesk {}", build_version()));
  app.require_subcommand(1);
  // A mistake shows the message and then the usage of the command concerned.
  app.failure_message(CLI::FailureMessage::help);
  app.add_subcommand(std::string(kHookIdle),
                     "Stop-hook entry: reads the host's JSON payload on standard input; always "
                     "exits 0 and prints nothing on standard output")
      ->allow_extras();
  std::string version;
  CLI::App* remind = app.add_subcommand(
      "version-remind", "Record VERSION in the sentinel, so the next turn compares against it");
  remind->add_option("VERSION", version, "A semver version such as 1.10.10")->required();
  std::string perch_id;
  CLI::App* echo = app.add_subcommand("echo-commune", "Internal: the echo commune of a live perch");
  echo->group("");  // hidden from --help
  echo->add_option("PERCH_ID", perch_id)->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app.exit(e, out, err);
    write_standard_output(out.str());
    write_standard_error(err.str());
    // CLI11's own codes vary by error; ours are 0 for help and version and 2
    // for every mistake on the command line.
    return code == 0 ? 0 : 2;
  }

  const Environment env = capture_environment(envp);
  const std::string home = product_home(env).value_or(std::string());
  if (remind->parsed()) {
    if (auto done = version_remind(home, version); !done) {
      error_line("version-remind", done.error().message);
      return 1;
    }
    return 0;
  }
  if (echo->parsed()) {
    if (auto done = run_echo_commune(home, perch_id); !done) {
      error_line("echo-commune", done.error());
      return 1;
    }
    return 0;
  }
  // hook-idle with options before it ("vesk --x hook-idle") ends up here.
  return hook_idle_main(argc > 0 ? argv[0] : "vesk", envp);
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
