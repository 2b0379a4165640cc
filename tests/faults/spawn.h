// Child processes for the fault tests: the suite run by a test, the real vesk
// run by a stand-in, and the stand-in's lingering grandchild.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace faults {

// One child to start. The environment is given whole: no child here inherits
// ours by accident.
struct Command {
  std::string program;
  std::vector<std::string> argv;     // argv[0] included
  std::vector<std::string> env;      // NAME=VALUE entries
  std::optional<std::string> input;  // nullopt: standard input closed at once
  std::string working_directory;     // empty: ours
};

struct Outcome {
  pid_t pid = 0;
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Runs the command to its end with all three streams piped, feeding the input
// and draining both outputs until every holder of the pipes has closed them.
// Writing to a child that stopped reading is ignored, so a caller that gives
// input must ignore SIGPIPE. Errors: the child could not be started or waited for.
std::expected<Outcome, std::string> run(const Command& command);

// Starts the command with standard input on /dev/null and our standard output
// and error, and does not wait for it.
std::expected<pid_t, std::string> start_detached(const Command& command);

// "exit status: N" or "signal: N (SIGNAME)", as the suite renders an exit status.
std::string describe_status(int wait_status);

// The current process's environment, as NAME=VALUE entries in order.
std::vector<std::string> current_environment();

}  // namespace faults
