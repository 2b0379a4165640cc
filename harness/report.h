// The reports a run writes while it goes: libtest's pretty and terse console
// layouts, and its JSON events. The JUnit report is written whole at the end
// (junit.h). Not thread-safe: the runner calls a report under its one mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/options.h"

namespace harness::detail {

enum class Outcome { passed, failed, ignored };

// One finished run of a case, as a report shows it.
struct CaseEnd {
  std::string_view name;
  Outcome outcome = Outcome::passed;
  bool timed_out = false;  // failed for passing --ensure-time's critical limit
  bool slow = false;       // passed --ensure-time's warn limit
  // How long it ran, under --report-time; none for a case that did not run.
  std::optional<std::chrono::nanoseconds> time;
  std::string_view output;          // captured, a failure's panic lines included
  std::string_view ignore_message;  // for an ignored case
};

// A case's name and the output shown for it under failures: or successes:.
struct ShownOutput {
  std::string_view name;
  std::string output;
};

// --ensure-time's slow cases, and --repeat's count of each case's runs.
struct SlowCase {
  std::string_view name;
  std::chrono::nanoseconds time;
};
struct RunCount {
  std::string_view name;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
};

struct Summary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::vector<ShownOutput> failures;        // in completion order
  std::vector<ShownOutput> timed_failures;  // failed only for their time
  std::vector<ShownOutput> successes;       // filled only with --show-output
  std::vector<SlowCase> slow;               // over the warn limit
  std::size_t rounds = 1;
  std::vector<RunCount> counts;  // with --repeat, in table order
  bool show_output = false;
  std::chrono::nanoseconds time{};
};

class Report {
 public:
  virtual ~Report() = default;
  // count: the runs to come (cases times rounds); seed: --shuffle's.
  virtual void run_start(std::size_t count, std::optional<std::uint64_t> seed) = 0;
  virtual void case_start(std::string_view name) = 0;
  virtual void case_result(const CaseEnd& end) = 0;
  // The case has been running for the slow-case threshold (60 s).
  virtual void slow(std::string_view name) = 0;
  virtual void run_finish(const Summary& summary) = 0;
};

struct ReportSettings {
  Format format = Format::pretty;
  bool color = false;
  bool one_thread = false;
  bool show_output = false;  // JSON: captured output on passing cases' events too
};

// The report of a format, writing to out; what does not belong in a
// machine-read stdout (JSON, JUnit) goes to err.
std::unique_ptr<Report> make_report(std::ostream& out, std::ostream& err,
                                    const ReportSettings& settings);

// The text of a "test NAME has been running..." line.
std::string slow_line(std::string_view name);

}  // namespace harness::detail
