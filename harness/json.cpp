#include "harness/json.h"

#include <ostream>

#include <fmt/format.h>

#include "harness/timing.h"
#include "harness/utf8.h"

namespace harness::detail {

namespace {

std::string_view event_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::passed:
      return "ok";
    case Outcome::failed:
      return "failed";
    case Outcome::ignored:
      return "ignored";
  }
  return "failed";
}

class JsonEvents final : public Report {
 public:
  JsonEvents(std::ostream& out, bool show_output) : out_(out), show_output_(show_output) {}

  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    write(fmt::format(R"({{ "type": "suite", "event": "started", "test_count": {}{} }})", count,
                      seed ? fmt::format(R"(, "shuffle_seed": {})", *seed) : std::string()));
  }

  void case_start(std::string_view name) override {
    write(
        fmt::format(R"({{ "type": "test", "event": "started", "name": {} }})", json_string(name)));
  }

  void case_result(const CaseEnd& end) override {
    std::string event = fmt::format(R"({{ "type": "test", "name": {}, "event": "{}")",
                                    json_string(end.name), event_name(end.outcome));
    if (end.time && end.outcome != Outcome::ignored) {
      event += fmt::format(R"(, "exec_time": {})", json_seconds(*end.time));
    }
    if ((end.outcome == Outcome::failed || show_output_) && !end.output.empty()) {
      event += fmt::format(R"(, "stdout": {})", json_string(end.output));
    }
    if (end.outcome == Outcome::ignored && !end.ignore_message.empty()) {
      event += fmt::format(R"(, "message": {})", json_string(end.ignore_message));
    }
    if (end.timed_out) event += R"(, "reason": "time limit exceeded")";
    write(event + " }");
  }

  void slow(std::string_view name) override {
    write(
        fmt::format(R"({{ "type": "test", "event": "timeout", "name": {} }})", json_string(name)));
  }

  void run_finish(const Summary& summary) override {
    write(fmt::format(
        R"({{ "type": "suite", "event": "{}", "passed": {}, "failed": {}, "ignored": {}, )"
        R"("measured": 0, "filtered_out": {}, "exec_time": {} }})",
        summary.failed == 0 ? "ok" : "failed", summary.passed, summary.failed, summary.ignored,
        summary.filtered_out, json_seconds(summary.time)));
  }

 private:
  void write(std::string_view line) {
    out_ << line << '\n';
    out_.flush();
  }

  std::ostream& out_;
  bool show_output_;
};

}  // namespace

std::string json_string(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  while (!text.empty()) {
    const Utf8Scan scan = utf8_scan(text);
    const std::size_t length = scan.length;
    if (!scan.valid) {
      quoted += kReplacementCharacter;
      text.remove_prefix(length);
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[0]);
    if (length > 1) {
      quoted.append(text.substr(0, length));
    } else if (byte == '"') {
      quoted += "\\\"";
    } else if (byte == '\\') {
      quoted += "\\\\";
    } else if (byte == '\b') {
      quoted += "\\b";
    } else if (byte == '\f') {
      quoted += "\\f";
    } else if (byte == '\n') {
      quoted += "\\n";
    } else if (byte == '\r') {
      quoted += "\\r";
    } else if (byte == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      quoted += fmt::format("\\u{:04x}", byte);
    } else {
      quoted += static_cast<char>(byte);
    }
    text.remove_prefix(length);
  }
  quoted += '"';
  return quoted;
}

std::unique_ptr<Report> make_json_report(std::ostream& out, const ReportSettings& settings) {
  return std::make_unique<JsonEvents>(out, settings.show_output);
}

void write_json_listing(std::ostream& out, const Selection& selection) {
  out << R"({ "type": "suite", "event": "discovery" })" << '\n';
  std::size_t ignored = 0;
  for (const Selected& s : selection.cases) {
    const Case& c = *s.source;
    ignored += s.ignored ? 1 : 0;
    out << fmt::format(
               R"({{ "type": "test", "event": "discovered", "name": {}, "ignore": {}, )"
               R"("ignore_message": {}, "source_path": {}, "start_line": {}, "start_col": {}, )"
               R"("end_line": {}, "end_col": {} }})",
               json_string(c.name), s.ignored ? "true" : "false",
               json_string(s.ignored ? c.ignore_message : std::string_view()),
               json_string(c.location.file), c.location.line, c.location.column,
               c.location.end_line, c.location.end_column)
        << '\n';
  }
  const std::size_t count = selection.cases.size();
  out << fmt::format(R"({{ "type": "suite", "event": "completed", "tests": {}, "benchmarks": 0, )"
                     R"("total": {}, "ignored": {} }})",
                     count, count, ignored)
      << '\n';
  out.flush();
}

}  // namespace harness::detail
