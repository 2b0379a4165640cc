// The JUnit XML report that CI systems read: on standard output under
// --format junit, or beside the console report in the file of --junit.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "harness/report.h"

namespace harness::detail {

struct JunitCase {
  std::string_view name;
  Outcome outcome;
  double seconds;
  std::string message;     // the failure message; empty unless failed
  std::string output;      // captured output (for a failure, with its panic lines)
  bool timed_out = false;  // failed for passing --ensure-time's critical limit
};

struct JunitSuite {
  std::string name;
  double seconds;
  std::vector<JunitCase> cases;  // in table order
};

// Text is made well-formed XML whatever the case wrote: invalid UTF-8 and
// characters XML 1.0 forbids become U+FFFD.
std::string junit_xml(const JunitSuite& suite);

}  // namespace harness::detail
