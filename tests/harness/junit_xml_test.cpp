// The JUnit report read back with a real XML parser (libxml2), as a CI
// system reads it: for a passing run, one with failures and one with
// ignored cases, on standard output (--format junit) and in a file (--junit).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness/libtest_twins.h"
#include "tests/harness/sample_cases.h"
#include "tests/harness/temp_dir.h"

namespace {

using harness_test::run_harness;

struct Testcase {
  std::string name;
  std::string time;
  std::string result;  // "passed", "failure", "skipped"
  std::string message;
  std::string type;
  std::string text;  // the failure's text or the system-out
};

struct Report {
  std::map<std::string, std::string> suite;  // the testsuite's attributes
  std::vector<Testcase> cases;
};

std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return "(none)";
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

std::string content(xmlNode* node) {
  xmlChar* value = xmlNodeGetContent(node);
  std::string text(value == nullptr ? "" : reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

bool named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Fails the test (and returns nothing) unless the text is one well-formed
// document: a stray line before or after the XML is a parse error.
Report parse(const std::string& xml) {
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "report.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  Report report;
  EXPECT_NE(doc, nullptr) << "not well-formed XML:\n" << xml;
  if (!doc) return report;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  EXPECT_TRUE(named(root, "testsuites"));
  xmlNode* suite = root->children;
  while (suite != nullptr && !named(suite, "testsuite")) suite = suite->next;
  EXPECT_NE(suite, nullptr);
  if (suite == nullptr) return report;
  for (const char* a : {"name", "tests", "failures", "errors", "skipped"}) {
    report.suite[a] = attribute(suite, a);
  }
  for (xmlNode* c = suite->children; c != nullptr; c = c->next) {
    if (!named(c, "testcase")) continue;
    Testcase testcase{attribute(c, "name"), attribute(c, "time"), "passed", "", "", ""};
    for (xmlNode* inner = c->children; inner != nullptr; inner = inner->next) {
      if (named(inner, "failure")) {
        testcase.result = "failure";
        testcase.message = attribute(inner, "message");
        testcase.type = attribute(inner, "type");
        testcase.text = content(inner);
      } else if (named(inner, "skipped")) {
        testcase.result = "skipped";
      } else if (named(inner, "system-out")) {
        testcase.text = content(inner);
      }
    }
    report.cases.push_back(testcase);
  }
  return report;
}

TEST(JunitXml, PassingRunOnStdout) {
  const auto result =
      run_harness({"--format=junit", "passes", "writes_both"}, harness_test::sample_cases());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const Report report = parse(result.out);
  EXPECT_EQ(report.suite.at("name"), "sample");
  EXPECT_EQ(report.suite.at("tests"), "2");
  EXPECT_EQ(report.suite.at("failures"), "0");
  EXPECT_EQ(report.suite.at("skipped"), "0");
  ASSERT_EQ(report.cases.size(), 2U);
  EXPECT_EQ(report.cases[0].name, "passes");
  EXPECT_EQ(report.cases[0].result, "passed");
  EXPECT_EQ(report.cases[1].text, "to out\nto err\nout again\n");
  EXPECT_NO_THROW((void)std::stod(report.cases[0].time));
}

TEST(JunitXml, FailingAndIgnoredCasesOnStdoutAndInTheFile) {
  const harness_test::TempDir directory("harness-junit-xml-");
  const auto path = directory.path() / "report.xml";
  const auto result = run_harness(
      {"--format", "junit", "--junit", path.string(), "--test-threads=1", "--skip", "slow"},
      harness_test::libtest_twins());
  EXPECT_EQ(result.status, 101);
  for (const std::string& xml : {result.out, harness_test::read_file(path)}) {
    const Report report = parse(xml);
    EXPECT_EQ(report.suite.at("tests"), "4");
    EXPECT_EQ(report.suite.at("failures"), "1");
    EXPECT_EQ(report.suite.at("skipped"), "2");
    ASSERT_EQ(report.cases.size(), 4U) << xml;
    EXPECT_EQ(report.cases[0].name, "fails");
    EXPECT_EQ(report.cases[0].result, "failure");
    EXPECT_EQ(report.cases[0].message, "assertion failed: answer == 3");
    EXPECT_EQ(report.cases[0].type, "check");
    EXPECT_TRUE(report.cases[0].text.starts_with("before the check\nthread 'fails' panicked at "))
        << report.cases[0].text;
    EXPECT_EQ(report.cases[1].name, "ignored_msg");
    EXPECT_EQ(report.cases[1].result, "skipped");
    EXPECT_EQ(report.cases[2].result, "skipped");
    EXPECT_EQ(report.cases[3].result, "passed");
  }
}

TEST(JunitXml, CaseOverTheCriticalLimitIsATimeout) {
  harness::RunSettings settings;
  settings.time_integration = "0,1";  // slow sleeps 2 ms
  const auto result = run_harness({"--format=junit", "--ensure-time", "--exact", "slow"},
                                  harness_test::libtest_twins(), settings);
  EXPECT_EQ(result.status, 101);
  const Report report = parse(result.out);
  ASSERT_EQ(report.cases.size(), 1U);
  EXPECT_EQ(report.cases[0].result, "failure");
  EXPECT_EQ(report.cases[0].type, "timeout");
  EXPECT_EQ(report.cases[0].message, "time limit exceeded");
}

}  // namespace
