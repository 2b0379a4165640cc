/*
 * Supplies a fixed table of small cases with known outcomes and the helpers to run them through
 * the harness and inspect what happened. Cases leave traces in one mutex-guarded event list shared
 * by the whole process, so a caller comparing events clears the list before a run and reads it
 * afterwards. Report text takes a separate path: run_harness captures both streams as strings,
 * which mask_time and result_lines then reduce to comparable form.
 */
#include "tests/harness/sample_cases.h"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace harness_test {

namespace {

std::mutex events_mutex;
std::vector<std::string> recorded;

// Stands for a resource a case holds (lock, sandbox, guard): its release is
// what a failing case must still perform.
class Recorder {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  ~Recorder() { record("~" + name_); }
  // A copy would record a second release of the same name when destroyed.
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

 private:
  std::string name_;
};

void passes() {
  harness::out("note from passes\n");
}

void fails_check() {
  harness::out("before the check\n");
  const int answer = 42;
  CHECK(answer == 3);
  // Reached only if the failed check lets the case continue, so this event's absence shows that
  // the check ended it.
  record("fails_check went on");
}

void fails_eq() {
  const std::string seen = "tab\there \"quoted\"";
  CHECK_EQ_MSG(seen, std::string("plain"), "output of {}", "fails_eq");
}

void throws_runtime_error() {
  throw std::runtime_error("disk on fire");
}

void ignored_case() {
  harness::out("ignored case ran\n");
  record("ignored_case ran");
}

void writes_both_streams() {
  harness::out("to out\n");
  harness::err("to err\n");
  harness::out("out again\n");
}

// Locals are destroyed in reverse order of construction, so the events read ~guard, ~sandbox,
// ~lock.
void unwinds_in_reverse() {
  const Recorder lock("lock");
  const Recorder sandbox("sandbox");
  const Recorder guard("guard");
  CHECK_MSG(false, "failed holding {} resources", 3);
}

// The name is the function's own spelling, which is what sample_case looks up.
#define SAMPLE_CASE(function, ignored)                                                            \
  harness::Case {                                                                                 \
#function, ignored, harness::CaseKind::unit, {__FILE__, __LINE__, 3, __LINE__, 40 }, function \
  }

const harness::Case kSampleCases[] = {
    SAMPLE_CASE(passes, false),
    SAMPLE_CASE(fails_check, false),
    SAMPLE_CASE(fails_eq, false),
    SAMPLE_CASE(throws_runtime_error, false),
    SAMPLE_CASE(ignored_case, true),
    SAMPLE_CASE(writes_both_streams, false),
    SAMPLE_CASE(unwinds_in_reverse, false),
};

}  // namespace

std::span<const harness::Case> sample_cases() {
  return kSampleCases;
}

const harness::Case& sample_case(std::string_view name) {
  const auto* found = std::find_if(std::begin(kSampleCases), std::end(kSampleCases),
                                   [&](const harness::Case& c) { return c.name == name; });
  if (found == std::end(kSampleCases))
    throw std::logic_error("no sample case " + std::string(name));
  return *found;
}

void record(std::string event) {
  const std::lock_guard lock(events_mutex);
  recorded.push_back(std::move(event));
}

std::vector<std::string> events() {
  const std::lock_guard lock(events_mutex);
  // The copy is made before the lock is released, so later records cannot change it.
  return recorded;
}

void clear_events() {
  const std::lock_guard lock(events_mutex);
  recorded.clear();
}

RunResult run_harness(const std::vector<std::string>& args, std::span<const harness::Case> cases,
                      harness::RunSettings settings) {
  std::vector<const char*> argv{"sample"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // The null terminator is not counted in argc: one argument gives three entries and argc 2. The
  // pointers borrow from args, which outlives the call.
  argv.push_back(nullptr);
  std::ostringstream out;
  std::ostringstream err;
  // Replaces any streams the caller had set.
  settings.out = &out;
  settings.err = &err;
  const int status = harness::run(static_cast<int>(argv.size() - 1), argv.data(), cases, settings);
  return {status, out.str(), err.str()};
}

std::string mask_time(std::string report) {
  const std::string marker = "finished in ";
  for (auto at = report.find(marker); at != std::string::npos; at = report.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    const std::size_t point = report.find_first_not_of("0123456789", start);
    // The size test must precede the index: "1.5s" at the end of the report stops there and stays
    // unmasked.
    if (point == start || point == std::string::npos || report.compare(point, 1, ".") != 0 ||
        report.size() < point + 4 || report[point + 3] != 's') {
      continue;
    }
    // For "12.34s" point is start + 2, so six characters become five; the search resumes just past
    // the marker's start, which the replacement leaves in place.
    report.replace(start, point + 4 - start, "T.TTs");
  }
  return report;
}

std::vector<std::string> result_lines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream stream(report);
  for (std::string text; std::getline(stream, text);) {
    const auto dots = text.find(" ... ");
    if (!text.starts_with("test ") || dots == std::string::npos) continue;
    // Skips the five characters of " ... "; the exact match below drops lines with anything after
    // the result.
    const std::string result = text.substr(dots + 5);
    if (result == "ok" || result == "FAILED" || result == "ignored") lines.push_back(text);
  }
  return lines;
}

}  // namespace harness_test
