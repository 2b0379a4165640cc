/*
 * Starts child programs for the tests through the suite's subprocess library and turns a failure
 * to start into an exception. A caller builds the child's variables with clean_environment and
 * hands them to run_process, so settings of the product in the developer's own shell cannot change
 * a test's outcome.
 */
#include "tests/vesk/process.h"

#include <optional>
#include <stdexcept>

#include "suite/driver/subprocess.h"
#include "tests/vesk/test_support.h"

namespace vesk::testing {

std::vector<std::string> clean_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (std::string& entry : suite::current_environment()) {
    // Upper-cased, as Windows matches names without regard to case; dropping
    // a lower-case namesake on POSIX as well does no harm.
    std::string name = entry.substr(0, entry.find('=') + 1);
    for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // The name keeps its '=', so "HOME=" does not match HOMEDRIVE. An entry without '=' gives npos
    // + 1, which wraps to 0: its name is empty and it is kept.
    if (name.starts_with("KVR_") || name.starts_with("VESK_") || name == "HOME=" ||
        name == "USERPROFILE=" || name == "CLAUDE_PLUGIN_ROOT=") {
      continue;
    }
    env.push_back(std::move(entry));
  }
  // Added after the filter, so a test's own KVR_ and VESK_ entries survive.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::string_view input) {
  // An empty argv throws std::out_of_range from at(0), before begin() + 1 is formed.
  auto run = suite::run_process({
      .program = path_of_utf8(argv.at(0)),
      .arguments = {argv.begin() + 1, argv.end()},
      .environment = env,
      .input = input.empty() ? std::nullopt : std::optional<std::string>(input),
  });
  if (!run) throw std::runtime_error(run.error());
  return ProcessResult{.exit_code = run->status.code().value_or(-1),
                       .signal = run->status.signal().value_or(0),
                       .out = std::move(run->output),
                       .err = std::move(run->error_output)};
}

}  // namespace vesk::testing
