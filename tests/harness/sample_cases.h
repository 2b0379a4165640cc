// A small case table for running the harness in process: cases that pass,
// fail each kind of check, throw, are ignored or write output.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"

namespace harness_test {

// Table order: passes, fails_check, fails_eq, throws_runtime_error,
// ignored_case, writes_both_streams, unwinds_in_reverse.
std::span<const harness::Case> sample_cases();
const harness::Case& sample_case(std::string_view name);

// What the cases did that a report does not show (destructions, runs),
// in order; safe to call from the cases' threads.
void record(std::string event);
std::vector<std::string> events();
void clear_events();

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Runs the harness in process with args after the program name "sample".
RunResult run_harness(const std::vector<std::string>& args, std::span<const harness::Case> cases,
                      harness::RunSettings settings = {});

// "finished in 0.12s" becomes "finished in T.TTs" so reports compare exactly.
std::string mask_time(std::string report);

// The "test NAME ... RESULT" lines of a pretty report, in order.
std::vector<std::string> result_lines(const std::string& report);

}  // namespace harness_test
