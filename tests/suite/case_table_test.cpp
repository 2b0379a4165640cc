#include "suite/case_table.h"

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CaseTable, SixteenIntegrationCasesInByteOrderNoneIgnored) {
  const auto table = suite::case_table();
  ASSERT_EQ(table.size(), 16u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& record = table[i];
    EXPECT_FALSE(record.name.empty());
    EXPECT_FALSE(record.ignored) << record.name;
    EXPECT_EQ(record.kind, harness::CaseKind::integration) << record.name;
    EXPECT_NE(record.function, nullptr) << record.name;
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, record.name);
    }
  }
  EXPECT_EQ(table.front().name, "block_reason_matches_reference_invariants");
  EXPECT_EQ(table.back().name, "vesk_message_lands_on_self_perch_spool");
}

// Each record's location is where its case is defined, name and all.
TEST(CaseTable, LocationsPointAtTheCaseDefinitions) {
  std::set<std::string> files;
  for (const auto& record : suite::case_table()) {
    const std::string file = record.location.file;
    EXPECT_TRUE(file.starts_with("suite/cases/")) << file;
    files.insert(file);
    std::ifstream source(std::string(VESK_SOURCE_DIR) + "/" + file);
    ASSERT_TRUE(source) << file;
    std::string line;
    for (std::uint32_t n = 0; n < record.location.line; ++n) std::getline(source, line);
    EXPECT_EQ(record.location.end_line, record.location.line);
    ASSERT_GE(line.size(), record.location.end_column - 1) << file << ":" << record.location.line;
    EXPECT_EQ(line.substr(record.location.column - 1,
                          record.location.end_column - record.location.column),
              record.name)
        << file << ":" << record.location.line;
  }
  EXPECT_EQ(files.size(), 5u);  // one file per group
}

}  // namespace
