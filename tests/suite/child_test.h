// The test child (test_child.cpp) as a request or a tool command: it lies
// beside the test program, like vesk beside the suite.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "suite/driver/subprocess.h"

namespace suite_tests {

inline std::filesystem::path test_child_path() {
  return suite::current_executable().value().parent_path() /
         fmt::format("suite_test_child{}", suite::EXECUTABLE_SUFFIX);
}

// The child with these steps and the caller's environment.
inline suite::ProcessRequest test_child(std::vector<std::string> steps) {
  return suite::ProcessRequest{.program = test_child_path(),
                               .arguments = std::move(steps),
                               .environment = suite::current_environment()};
}

}  // namespace suite_tests
