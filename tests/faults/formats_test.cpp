// The suite's machine-read reports as a process: stdout under --format json
// holds nothing but events, the listing names each case's real source span,
// and --repeat and --shuffle-seed reach the real case table.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/faults/suite_run.h"
#include "tests/harness/json_lines.h"

namespace faults {
namespace {

using Json = nlohmann::ordered_json;

using harness_test::json_lines;

// A fault that fails some cases and passes others (see frame_test.cpp).
constexpr std::string_view kMixedFault = "exit_on_emission";

TEST(SuiteFormats, JsonStdoutHoldsOnlyEventsAndFailuresCarryTheirOutput) {
  auto row = RowDir::create(kMixedFault);
  ASSERT_TRUE(row) << row.error();
  auto pretty = row->run({"--test-threads=1"});
  ASSERT_TRUE(pretty) << pretty.error();
  auto json = row->run({"--format", "json", "-Z", "unstable-options", "--report-time"});
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->outcome.status.describe(), pretty->outcome.status.describe());
  EXPECT_EQ(json->outcome.error_output, "") << "the note lines are captured, as in the pretty run";

  std::vector<Json> events;
  ASSERT_NO_THROW(events = json_lines(json->outcome.output)) << json->outcome.output;
  std::map<std::string, std::string> outcomes;
  for (const Json& e : events) {
    if (e.at("type") != "test" || e.at("event") == "started") continue;
    const std::string name = e.at("name");
    outcomes[name] = e.at("event") == "failed" ? "FAILED" : std::string(e.at("event"));
    EXPECT_TRUE(e.contains("exec_time")) << e.dump();
    if (e.at("event") == "failed") {
      const std::string output = e.at("stdout");
      EXPECT_NE(output.find("vesk under check: "), std::string::npos) << output;
      EXPECT_NE(output.find("thread '" + name + "' panicked at "), std::string::npos) << output;
    }
  }
  EXPECT_EQ(outcomes, pretty->results);
  EXPECT_EQ(events.front().at("test_count"), 16);
  EXPECT_EQ(events.back().at("passed").get<int>() + events.back().at("failed").get<int>(), 16);
}

TEST(SuiteFormats, JsonListingNamesEachCasesSourceSpan) {
  auto row = RowDir::create("none");
  ASSERT_TRUE(row) << row.error();
  auto run = row->run({"--list", "--format=json"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->outcome.status.describe(), "exit status: 0");
  const auto events = json_lines(run->outcome.output);
  ASSERT_EQ(events.size(), kCaseNames.size() + 2) << run->outcome.output;
  for (std::size_t i = 0; i < kCaseNames.size(); ++i) {
    const Json& e = events[i + 1];
    EXPECT_EQ(e.at("name"), kCaseNames[i]);
    EXPECT_EQ(e.at("ignore"), false);
    // The span covers the case's name where its function is defined.
    std::ifstream source(std::string(FAULTS_SOURCE_ROOT) + "/" + std::string(e.at("source_path")));
    ASSERT_TRUE(source) << e.dump();
    std::string line;
    for (int n = 0; n < e.at("start_line").get<int>(); ++n) std::getline(source, line);
    const int start = e.at("start_col");
    const int end = e.at("end_col");
    EXPECT_EQ(e.at("end_line"), e.at("start_line"));
    EXPECT_EQ(
        line.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start)),
        kCaseNames[i])
        << e.dump();
  }
  EXPECT_EQ(events.back().at("tests"), 16);
  EXPECT_TRUE(run->runs.empty()) << "listing ran vesk";
}

TEST(SuiteFormats, RepeatRunsTheSelectedCaseThreeTimes) {
  auto row = RowDir::create("none");
  ASSERT_TRUE(row) << row.error();
  auto run = row->run({"--repeat", "3", "--exact", "sentinel_equal_no_emit"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->outcome.status.describe(), "exit status: 0") << run->outcome.output;
  EXPECT_EQ(run->runs.size(), 3U) << "one vesk run per round";
  EXPECT_NE(run->outcome.output.find("    sentinel_equal_no_emit: 3 passed; 0 failed; 0 ignored\n"),
            std::string::npos)
      << run->outcome.output;
}

TEST(SuiteFormats, ShuffleSeedGivesTheSameOrderTwice) {
  auto row = RowDir::create("none");
  ASSERT_TRUE(row) << row.error();
  const auto order = [&](const char* seed) {
    auto run = row->run({"--test-threads=1", "--shuffle-seed", seed, "--format=json"});
    EXPECT_TRUE(run) << run.error();
    std::vector<std::string> names;
    if (!run) return names;
    for (const Json& e : json_lines(run->outcome.output)) {
      if (e.at("event") == "started" && e.at("type") == "test") names.push_back(e.at("name"));
    }
    return names;
  };
  const auto first = order("42");
  EXPECT_EQ(first.size(), 16U);
  EXPECT_EQ(order("42"), first);
  EXPECT_NE(order("43"), first);
  EXPECT_NE(first, std::vector<std::string>(kCaseNames.begin(), kCaseNames.end()));
}

}  // namespace
}  // namespace faults
