// A report of one JSON object a line (libtest's --format json, and ours),
// read back whole: a line that is not JSON throws, so a stray line of
// anything else fails the test that reads it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace harness_test {

inline std::vector<nlohmann::ordered_json> json_lines(const std::string& text) {
  std::vector<nlohmann::ordered_json> events;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    events.push_back(nlohmann::ordered_json::parse(line));
  }
  return events;
}

}  // namespace harness_test
