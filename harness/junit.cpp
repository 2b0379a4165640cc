#include "harness/junit.h"

#include <fmt/format.h>

#include "harness/utf8.h"

namespace harness::detail {

namespace {

// Escapes for element text and attribute values alike; in attributes a raw
// newline would be read back as a space, so newlines are written as &#10;.
std::string xml_escape(std::string_view text, bool attribute) {
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    const Utf8Scan scan = utf8_scan(text);
    const std::size_t length = scan.length;
    if (!scan.valid) {
      escaped += kReplacementCharacter;
      text.remove_prefix(length);
      continue;
    }
    const char c = text[0];
    if (length == 1) {
      switch (c) {
        case '&':
          escaped += "&amp;";
          break;
        case '<':
          escaped += "&lt;";
          break;
        case '>':
          escaped += "&gt;";
          break;
        case '"':
          escaped += "&quot;";
          break;
        case '\'':
          escaped += "&apos;";
          break;
        case '\n':
          escaped += attribute ? "&#10;" : "\n";
          break;
        case '\r':
          escaped += "&#13;";
          break;
        case '\t':
          escaped += attribute ? "&#9;" : "\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            escaped += kReplacementCharacter;
          } else {
            escaped += c;
          }
      }
    } else if (text.substr(0, 3) == "\xef\xbf\xbe" || text.substr(0, 3) == "\xef\xbf\xbf") {
      escaped += kReplacementCharacter;  // U+FFFE and U+FFFF are not XML characters
    } else {
      escaped.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return escaped;
}

}  // namespace

std::string junit_xml(const JunitSuite& suite) {
  std::size_t failures = 0;
  std::size_t skipped = 0;
  for (const JunitCase& c : suite.cases) {
    failures += c.outcome == Outcome::failed ? 1 : 0;
    skipped += c.outcome == Outcome::ignored ? 1 : 0;
  }
  const std::string suite_name = xml_escape(suite.name, true);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  xml += fmt::format(
      "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"{}\" "
      "time=\"{:.3f}\">\n",
      suite_name, suite.cases.size(), failures, skipped, suite.seconds);
  for (const JunitCase& c : suite.cases) {
    xml += fmt::format("    <testcase name=\"{}\" classname=\"{}\" time=\"{:.3f}\"",
                       xml_escape(c.name, true), suite_name, c.seconds);
    switch (c.outcome) {
      case Outcome::passed:
        if (c.output.empty()) {
          xml += "/>\n";
        } else {
          xml += fmt::format(">\n      <system-out>{}</system-out>\n    </testcase>\n",
                             xml_escape(c.output, false));
        }
        break;
      case Outcome::failed:
        xml += fmt::format(
            ">\n      <failure message=\"{}\" type=\"{}\">{}</failure>\n    </testcase>\n",
            xml_escape(c.message, true), c.timed_out ? "timeout" : "check",
            xml_escape(c.output, false));
        break;
      case Outcome::ignored:
        xml += ">\n      <skipped/>\n    </testcase>\n";
        break;
    }
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace harness::detail
