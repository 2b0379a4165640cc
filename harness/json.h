// libtest's JSON events (--format json), one object a line with its members
// in libtest's order, so that the tools that read libtest read this too.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "harness/report.h"
#include "harness/selection.h"

namespace harness::detail {

// A JSON string literal as libtest escapes one; invalid UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);

std::unique_ptr<Report> make_json_report(std::ostream& out, const ReportSettings& settings);

// --list --format json: the discovery event, one event per selected case
// with its source span, and the counts.
void write_json_listing(std::ostream& out, const Selection& selection);

}  // namespace harness::detail
