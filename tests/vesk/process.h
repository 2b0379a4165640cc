#pragma once

// Runs a program the way a host runs a hook: an explicit environment and three
// pipes, input written and closed, both outputs read to their ends, the exit
// status waited for. The suite's child-run library does the work.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when the child ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Throws std::runtime_error when the child cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::string_view input = {});

// The test process's environment without any KVR_ or VESK_ variable and
// without HOME and USERPROFILE, plus `extra` ("NAME=value" entries).
std::vector<std::string> clean_environment(const std::vector<std::string>& extra);

}  // namespace vesk::testing
