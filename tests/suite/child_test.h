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

// Arguments that Windows must quote for the child to get them back: spaces,
// tabs, quotes, backslashes before quotes and at the end, empty ones, and
// text beyond ASCII.
inline const std::vector<std::string>& awkward_arguments() {
  static const std::vector<std::string> arguments{"plain",
                                                  "",
                                                  " ",
                                                  "two words",
                                                  "tab\there",
                                                  R"(say "hi")",
                                                  R"(C:\dir\)",
                                                  R"(C:\dir with space\)",
                                                  R"(\\server\share\\)",
                                                  R"(back\"slash)",
                                                  R"(\")",
                                                  R"(a\\b)",
                                                  "\"",
                                                  "\"\"",
                                                  "caf\xC3\xA9 \xE2\x82\xAC"};
  return arguments;
}

// The child with these steps and the caller's environment.
inline suite::ProcessRequest test_child(std::vector<std::string> steps) {
  return suite::ProcessRequest{.program = test_child_path(),
                               .arguments = std::move(steps),
                               .environment = suite::current_environment()};
}

}  // namespace suite_tests
