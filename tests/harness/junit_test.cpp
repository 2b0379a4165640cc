// The JUnit report: well-formed XML with the failures' messages, written
// beside the console report.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/junit.h"
#include "tests/harness/sample_cases.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/watched_buffer.h"

namespace {

namespace fs = std::filesystem;
using harness::detail::Outcome;

// Enough of an XML parser to reject what CI tools would: unbalanced or
// mismatched tags, unquoted attributes, raw '<' or a bare '&' in text.
class XmlChecker {
 public:
  explicit XmlChecker(std::string_view text) : text_(text) {}

  std::string problem() {
    if (text_.starts_with("<?xml")) text_.remove_prefix(text_.find("?>") + 2);
    std::vector<std::string> open;
    int roots = 0;
    while (!text_.empty()) {
      const auto lt = text_.find('<');
      if (auto bad = check_text(text_.substr(0, lt)); !bad.empty()) return bad;
      if (lt == std::string_view::npos) break;
      text_.remove_prefix(lt + 1);
      const bool closing = text_.starts_with("/");
      if (closing) text_.remove_prefix(1);
      const std::string name = take_name();
      if (name.empty()) return "a tag without a name";
      if (closing) {
        if (open.empty() || open.back() != name) return "mismatched </" + name + ">";
        open.pop_back();
        if (!skip(">")) return "bad closing tag " + name;
        continue;
      }
      if (open.empty() && ++roots > 1) return "more than one root";
      for (;;) {
        skip_spaces();
        if (skip("/>")) break;
        if (skip(">")) {
          open.push_back(name);
          break;
        }
        if (take_name().empty() || !skip("=\"")) return "bad attribute in <" + name + ">";
        const auto quote = text_.find('"');
        if (quote == std::string_view::npos) return "unterminated attribute";
        if (auto bad = check_text(text_.substr(0, quote)); !bad.empty()) return bad;
        text_.remove_prefix(quote + 1);
      }
    }
    return open.empty() ? "" : "unclosed <" + open.back() + ">";
  }

 private:
  static std::string check_text(std::string_view text) {
    for (std::size_t at = text.find('&'); at != std::string_view::npos;
         at = text.find('&', at + 1)) {
      const std::string_view rest = text.substr(at);
      bool known = rest.starts_with("&#");
      for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
        known = known || rest.starts_with(entity);
      }
      if (!known) return "bare & in text";
    }
    return text.find('<') == std::string_view::npos ? "" : "raw < in text";
  }
  std::string take_name() {
    std::size_t n = 0;
    while (n < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[n])) != 0 ||
                                text_[n] == '-' || text_[n] == '_')) {
      ++n;
    }
    std::string name(text_.substr(0, n));
    text_.remove_prefix(n);
    return name;
  }
  bool skip(std::string_view what) {
    if (!text_.starts_with(what)) return false;
    text_.remove_prefix(what.size());
    return true;
  }
  void skip_spaces() {
    while (!text_.empty() && (text_[0] == ' ' || text_[0] == '\n')) text_.remove_prefix(1);
  }

  std::string_view text_;
};

class JunitReport : public testing::Test {
 protected:
  static std::string read(const fs::path& path) { return harness_test::read_file(path); }

  harness_test::TempDir temp_{"harness-junit-"};
  const fs::path directory_ = temp_.path();
};

TEST_F(JunitReport, IsWrittenBesideTheConsoleReport) {
  const fs::path path = directory_ / "report.xml";
  const auto result =
      harness_test::run_harness({"--junit", path.string()}, harness_test::sample_cases());
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.out.find("test result: FAILED. 2 passed; 4 failed; 1 ignored"),
            std::string::npos);

  const std::string xml = read(path);
  EXPECT_EQ(XmlChecker(xml).problem(), "") << xml;
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"));
  EXPECT_NE(xml.find("<testsuite name=\"sample\" tests=\"7\" failures=\"4\" errors=\"0\" "
                     "skipped=\"1\" time=\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase name=\"fails_eq\" classname=\"sample\" time=\""),
            std::string::npos);
  EXPECT_NE(xml.find("<failure message=\"assertion `left == right` failed: output of fails_eq&#10;"
                     "  left: &quot;tab\\there \\&quot;quoted\\&quot;&quot;&#10;"
                     " right: &quot;plain&quot;\" type=\"check\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<failure message=\"assertion failed: answer == 3\" type=\"check\">"
                     "before the check\nthread &apos;fails_check&apos; panicked at "),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase name=\"ignored_case\" classname=\"sample\" time=\"0.000\">\n"
                     "      <skipped/>\n"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<system-out>note from passes\n</system-out>"), std::string::npos) << xml;
  // Only the report itself is left: the temporary file was renamed into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
}

// A report that cannot be written is found out before the first case runs.
class UnwritableJunit : public JunitReport, public testing::WithParamInterface<const char*> {};

TEST_P(UnwritableJunit, StopsTheRunBeforeItStarts) {
  fs::create_directory(directory_ / "a-directory");
  const fs::path path = directory_ / GetParam();
  harness_test::clear_events();
  const auto result = harness_test::run_harness(
      {"--junit", path.string(), "ignored_case", "--ignored"}, harness_test::sample_cases());
  EXPECT_EQ(result.status, 101);
  EXPECT_TRUE(result.err.starts_with("error: cannot write " + path.string() + ": ")) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  EXPECT_EQ(result.out, "") << "nothing runs";
  EXPECT_TRUE(harness_test::events().empty());
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(directory_)) {
    EXPECT_EQ(entry.path().filename(), "a-directory");
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, UnwritableJunit,
                         testing::Values("missing/report.xml", "a-directory"));

// --fail-fast leaves cases unstarted; the summary counts them as filtered out
// and the JUnit file, like for filtered cases, leaves them out: both account
// for the same cases, and the summary for the whole table.
class FailFastJunit : public JunitReport, public testing::WithParamInterface<const char*> {};

std::size_t count_before(const std::string& text, const std::string& label) {
  const auto at = text.rfind(' ', text.find(label) - 1);
  return std::stoul(text.substr(at + 1, text.find(label) - at - 1));
}

std::size_t attribute(const std::string& xml, const std::string& name) {
  const auto at = xml.find(" " + name + "=\"") + name.size() + 3;
  return std::stoul(xml.substr(at, xml.find('"', at) - at));
}

TEST_P(FailFastJunit, SummaryAndFileCountTheSameCases) {
  const fs::path path = directory_ / "report.xml";
  const auto result = harness_test::run_harness(
      {"--fail-fast", GetParam(), "--junit", path.string()}, harness_test::sample_cases());
  EXPECT_EQ(result.status, 101);
  const std::string line = result.out.substr(result.out.find("test result: "));
  const std::size_t passed = count_before(line, " passed;");
  const std::size_t failed = count_before(line, " failed;");
  const std::size_t ignored = count_before(line, " ignored;");
  const std::size_t filtered = count_before(line, " filtered out;");
  EXPECT_EQ(passed + failed + ignored + filtered, harness_test::sample_cases().size()) << line;
  if (std::string_view(GetParam()) == "--test-threads=1") {
    EXPECT_TRUE(line.starts_with(
        "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 5 filtered out;"))
        << line;
  }

  const std::string xml = read(path);
  EXPECT_EQ(attribute(xml, "tests"), passed + failed + ignored) << xml << line;
  EXPECT_EQ(attribute(xml, "failures"), failed) << xml << line;
  EXPECT_EQ(attribute(xml, "skipped"), ignored) << xml << line;
  EXPECT_EQ(harness_test::count_of(xml, "<testcase "), passed + failed + ignored) << xml;
}

INSTANTIATE_TEST_SUITE_P(Threads, FailFastJunit,
                         testing::Values("--test-threads=1", "--test-threads=2",
                                         "--test-threads=7"));

TEST(JunitXml, AnyCaseTextBecomesWellFormedXml) {
  const harness::detail::JunitSuite suite{
      "a<b",
      1.5,
      {{"x&y", Outcome::failed, 0.25, "bad \"<&>\"\nline\x01 \xff",
        "out \xc3\x28 \xef\xbf\xbe \xed\xa0\x80 tab\t ok \xe2\x9c\x93"}}};
  const std::string xml = harness::detail::junit_xml(suite);
  EXPECT_EQ(XmlChecker(xml).problem(), "") << xml;
  EXPECT_NE(xml.find("<testsuite name=\"a&lt;b\" tests=\"1\" failures=\"1\" errors=\"0\" "
                     "skipped=\"0\" time=\"1.500\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase name=\"x&amp;y\" classname=\"a&lt;b\" time=\"0.250\">"),
            std::string::npos);
  EXPECT_NE(xml.find("message=\"bad &quot;&lt;&amp;&gt;&quot;&#10;line\xef\xbf\xbd \xef\xbf\xbd\""),
            std::string::npos)
      << xml;
  // Invalid UTF-8, a surrogate and U+FFFE each become U+FFFD; valid text stays.
  EXPECT_NE(xml.find(">out \xef\xbf\xbd( \xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd tab\t "
                     "ok \xe2\x9c\x93</failure>"),
            std::string::npos)
      << xml;
}

}  // namespace
