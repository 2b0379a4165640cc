// Our reports of the twin cases against what libtest printed for the same
// outcomes (tests/fixtures/libtest/, recorded by its record.sh): the same
// events with the same members in the same order, the same log lines and
// result lines. Times, process ids and paths differ and are not compared.
#include <algorithm>
#include <chrono>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/harness/json_lines.h"
#include "tests/harness/libtest_twins.h"
#include "tests/harness/sample_cases.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/watched_buffer.h"

namespace {

using harness_test::libtest_fixture;
using harness_test::libtest_twins;
using harness_test::run_harness;
using Json = nlohmann::ordered_json;

using harness_test::json_lines;

// What must agree of one event: its identity, its members in order with
// each value's JSON type, and the values that do not depend on the run.
struct Shape {
  std::string type, event, name;
  std::vector<std::pair<std::string, Json::value_t>> members;
  Json fixed;

  auto key() const { return std::tie(type, event, name); }
  bool operator==(const Shape&) const = default;
};

void PrintTo(const Shape& shape, std::ostream* os) {
  *os << shape.type << "/" << shape.event << "/" << shape.name << ":";
  for (const auto& [member, kind] : shape.members) *os << " " << member;
  *os << " " << shape.fixed.dump();
}

Shape shape_of(const Json& event) {
  Shape shape{event.at("type"), event.at("event"), event.value("name", ""), {}, Json::object()};
  for (const auto& [member, value] : event.items()) {
    // Floats and whole numbers are both JSON numbers; a time may be either.
    const auto kind = value.is_number() ? Json::value_t::number_float : value.type();
    shape.members.emplace_back(member, kind);
    if (member != "exec_time" && member != "stdout" && member != "source_path" &&
        !member.ends_with("_line") && !member.ends_with("_col")) {
      shape.fixed[member] = value;
    }
  }
  return shape;
}

// In the order of the events, except under --shuffle, whose orders differ
// between the two harnesses by design: then by identity.
std::vector<Shape> shapes(const std::string& text, bool sorted) {
  std::vector<Shape> all;
  for (const Json& event : json_lines(text)) all.push_back(shape_of(event));
  if (sorted) {
    std::stable_sort(all.begin(), all.end(),
                     [](const Shape& a, const Shape& b) { return a.key() < b.key(); });
  }
  return all;
}

struct Recorded {
  const char* fixture;
  std::vector<std::string> args;
  const char* time_integration;  // --ensure-time's limits; null: the default
  bool shuffled;
};
void PrintTo(const Recorded& r, std::ostream* os) {
  *os << r.fixture;
}

class JsonLikeLibtest : public testing::TestWithParam<Recorded> {};

TEST_P(JsonLikeLibtest, HasTheSameEventsMembersAndOrder) {
  std::vector<std::string> args{"--test-threads=1", "-Z", "unstable-options", "--format=json"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  harness::RunSettings settings;
  if (GetParam().time_integration != nullptr)
    settings.time_integration = GetParam().time_integration;
  const auto ours = run_harness(args, libtest_twins(), settings);
  EXPECT_EQ(ours.err, "");
  const std::string theirs = libtest_fixture(GetParam().fixture);
  EXPECT_EQ(shapes(ours.out, GetParam().shuffled), shapes(theirs, GetParam().shuffled))
      << "ours:\n"
      << ours.out << "libtest's:\n"
      << theirs;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, JsonLikeLibtest,
    testing::Values(
        Recorded{"run.jsonl", {"--skip", "slow"}, nullptr, false},
        Recorded{"run-report-time.jsonl", {"--report-time", "--skip", "slow"}, nullptr, false},
        Recorded{"run-show-output.jsonl", {"--show-output", "passes"}, nullptr, false},
        // Ours sleeps 2 ms against a critical limit of 1 ms; libtest's 150 ms against 100.
        Recorded{"run-ensure-time.jsonl", {"--ensure-time", "slow"}, "0,1", false},
        Recorded{"run-shuffle.jsonl", {"--shuffle-seed", "5", "--skip", "slow"}, nullptr, true},
        Recorded{"list.jsonl", {"--list"}, nullptr, false}),
    [](const auto& param_info) {
      std::string name = param_info.param.fixture;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return c == '-' || c == '.'; }, '_');
      return name;
    });

// The slow-case event: libtest's after 60 seconds, ours after a threshold of
// 1 ms, for a case that waits until the event is out.
harness_test::WatchedBuffer* watched = nullptr;
constexpr const char* kTimeoutEvent =
    R"({ "type": "test", "event": "timeout", "name": "long_one" })";
void long_one() {
  harness::restart_case_clock();
  CHECK(watched->wait_for(kTimeoutEvent, 1, std::chrono::seconds(60)));
}
const harness::Case kLong[] = {
    {"long_one", false, harness::CaseKind::unit, {__FILE__, 1, 1, 1, 1}, long_one},
};

TEST(LibtestJson, SlowCaseEventIsLibtests) {
  harness_test::WatchedBuffer buffer;
  std::ostream out(&buffer);
  std::ostringstream err;
  watched = &buffer;
  harness::RunSettings settings;
  settings.out = &out;
  settings.err = &err;
  settings.slow_after = std::chrono::milliseconds(1);
  const char* argv[] = {"sample", "--format=json", nullptr};
  const int status = harness::run(2, argv, kLong, settings);
  watched = nullptr;
  EXPECT_EQ(status, 0) << buffer.text();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(shapes(buffer.text(), false), shapes(libtest_fixture("run-timeout.jsonl"), false))
      << buffer.text();
}

// Times as "<T>", so that result lines compare exactly.
std::string mask_times(const std::string& text) {
  return std::regex_replace(text, std::regex("<[0-9]+\\.[0-9]{3}s>"), "<T>");
}

TEST(LibtestText, ResultLinesWithReportTimeAreLibtests) {
  const auto ours =
      run_harness({"--test-threads=1", "--report-time", "--skip", "slow"}, libtest_twins());
  const auto test_lines = [](const std::string& report) {
    std::vector<std::string> lines;
    std::istringstream stream(mask_times(report));
    for (std::string line; std::getline(stream, line);) {
      if (line.starts_with("test ") && line.find(" ... ") != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  };
  EXPECT_EQ(test_lines(ours.out), test_lines(libtest_fixture("pretty-report-time.txt")));
  EXPECT_EQ(test_lines(ours.out),
            (std::vector<std::string>{"test fails ... FAILED <T>",
                                      "test ignored_msg ... ignored, needs a network",
                                      "test ignored_plain ... ignored", "test passes ... ok <T>"}));
}

TEST(LibtestText, LogFileIsLibtestsByteForByte) {
  const harness_test::TempDir directory("harness-log-");
  const auto log = directory.path() / "log.txt";
  const auto ours = run_harness({"--test-threads=1", "--skip", "slow", "--logfile", log.string()},
                                libtest_twins());
  EXPECT_EQ(ours.status, 101);
  EXPECT_EQ(harness_test::read_file(log), libtest_fixture("logfile.txt"));
}

}  // namespace
