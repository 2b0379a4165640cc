#include "harness/report.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "harness/json.h"
#include "harness/timing.h"

namespace harness::detail {

namespace {

// libtest's terse format breaks its line of result characters here.
constexpr std::size_t kTerseColumns = 88;

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

// The pretty and terse layouts.
class Console final : public Report {
 public:
  // One thread in pretty format names a case when it starts and adds the
  // result when it ends; with several threads lines appear whole on completion.
  Console(std::ostream& out, const ReportSettings& settings)
      : out_(out),
        format_(settings.format),
        color_(settings.color),
        one_thread_(settings.one_thread) {}

  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override;
  void case_start(std::string_view name) override;
  void case_result(const CaseEnd& end) override;
  void slow(std::string_view name) override;
  void run_finish(const Summary& summary) override;

 private:
  void write(std::string_view text);
  void write_colored(std::string_view text, std::string_view color);
  void write_section(std::string_view title, const std::vector<ShownOutput>& shown);

  std::ostream& out_;
  Format format_;
  bool color_;
  bool one_thread_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  // Pretty, one thread: "test NAME ... " is on screen waiting for its result.
  bool line_open_ = false;
  // Terse: characters are on the current line.
  bool terse_line_used_ = false;
};

// --format junit: the XML comes whole at the end; until then stdout stays
// clean, and the slow-case line goes to stderr.
class Silent final : public Report {
 public:
  explicit Silent(std::ostream& err) : err_(err) {}
  void run_start(std::size_t /*count*/, std::optional<std::uint64_t> /*seed*/) override {}
  void case_start(std::string_view /*name*/) override {}
  void case_result(const CaseEnd& /*end*/) override {}
  void slow(std::string_view name) override {
    err_ << slow_line(name);
    err_.flush();
  }
  void run_finish(const Summary& /*summary*/) override {}

 private:
  std::ostream& err_;
};

}  // namespace

std::string slow_line(std::string_view name) {
  return fmt::format("test {} has been running for over 60 seconds\n", name);
}

std::unique_ptr<Report> make_report(std::ostream& out, std::ostream& err,
                                    const ReportSettings& settings) {
  switch (settings.format) {
    case Format::json:
      return make_json_report(out, settings);
    case Format::junit:
      return std::make_unique<Silent>(err);
    case Format::pretty:
    case Format::terse:
      break;
  }
  return std::make_unique<Console>(out, settings);
}

void Console::write(std::string_view text) {
  out_ << text;
  out_.flush();
}

void Console::write_colored(std::string_view text, std::string_view color) {
  if (color_) {
    out_ << color << text << kReset;
    out_.flush();
  } else {
    write(text);
  }
}

void Console::run_start(std::size_t count, std::optional<std::uint64_t> seed) {
  total_ = count;
  write(fmt::format("\nrunning {} {}{}\n", count, count == 1 ? "test" : "tests",
                    seed ? fmt::format(" (shuffle seed: {})", *seed) : std::string()));
}

void Console::case_start(std::string_view name) {
  if (format_ != Format::pretty || !one_thread_) return;
  write(fmt::format("test {} ... ", name));
  line_open_ = true;
}

void Console::case_result(const CaseEnd& end) {
  if (format_ == Format::terse) {
    switch (end.outcome) {
      case Outcome::passed:
        write_colored(".", kGreen);
        break;
      case Outcome::failed:
        write_colored("F", kRed);
        break;
      case Outcome::ignored:
        write_colored("i", kYellow);
        break;
    }
    terse_line_used_ = true;
    if (done_ % kTerseColumns == kTerseColumns - 1) {
      write(fmt::format(" {}/{}\n", done_ + 1, total_));
      terse_line_used_ = false;
    }
    ++done_;
    return;
  }
  if (!line_open_) write(fmt::format("test {} ... ", end.name));
  line_open_ = false;
  switch (end.outcome) {
    case Outcome::passed:
      write_colored("ok", kGreen);
      break;
    case Outcome::failed:
      write_colored(end.timed_out ? "FAILED (time limit exceeded)" : "FAILED", kRed);
      break;
    case Outcome::ignored:
      write_colored("ignored", kYellow);
      if (!end.ignore_message.empty()) write(fmt::format(", {}", end.ignore_message));
      break;
  }
  if (end.time) {
    // As libtest colours it: yellow past the warn limit, red past the critical one.
    const std::string time = fmt::format("<{}>", seconds_text(*end.time));
    write(" ");
    if (end.timed_out) {
      write_colored(time, kRed);
    } else if (end.slow) {
      write_colored(time, kYellow);
    } else {
      write(time);
    }
  }
  write("\n");
  ++done_;
}

void Console::slow(std::string_view name) {
  // The warning gets a line of its own; a broken "test NAME ... " line is
  // written again in full when its result comes.
  if (line_open_ || terse_line_used_) write("\n");
  line_open_ = false;
  terse_line_used_ = false;
  write(slow_line(name));
}

void Console::write_section(std::string_view title, const std::vector<ShownOutput>& shown) {
  write(fmt::format("\n{}:\n", title));
  std::string blocks;
  std::vector<std::string_view> names;
  for (const ShownOutput& entry : shown) {
    names.push_back(entry.name);
    if (!entry.output.empty()) {
      blocks += fmt::format("---- {} stdout ----\n{}\n", entry.name, entry.output);
    }
  }
  if (!blocks.empty()) {
    write("\n");
    write(blocks);
  }
  write(fmt::format("\n{}:\n", title));
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) write(fmt::format("    {}\n", name));
}

void Console::run_finish(const Summary& summary) {
  if (summary.show_output) write_section("successes", summary.successes);
  if (!summary.failures.empty()) write_section("failures", summary.failures);
  if (!summary.timed_failures.empty()) {
    write_section("failures (time limit exceeded)", summary.timed_failures);
  }
  if (!summary.slow.empty()) {
    // Sorted by name, as the failures' list is.
    std::vector<SlowCase> slow = summary.slow;
    std::sort(slow.begin(), slow.end(),
              [](const SlowCase& a, const SlowCase& b) { return a.name < b.name; });
    write("\nslow (over the warn limit):\n");
    for (const SlowCase& c : slow)
      write(fmt::format("    {} <{}>\n", c.name, seconds_text(c.time)));
  }
  if (summary.rounds > 1) {
    write(fmt::format("\nruns per case ({} rounds):\n", summary.rounds));
    for (const RunCount& c : summary.counts) {
      write(fmt::format("    {}: {} passed; {} failed; {} ignored\n", c.name, c.passed, c.failed,
                        c.ignored));
    }
  }
  write("\ntest result: ");
  if (summary.failed == 0) {
    write_colored("ok", kGreen);
  } else {
    write_colored("FAILED", kRed);
  }
  write(fmt::format(
      ". {} passed; {} failed; {} ignored; 0 measured; {} filtered out; finished in {:.2f}s\n\n",
      summary.passed, summary.failed, summary.ignored, summary.filtered_out,
      std::chrono::duration<double>(summary.time).count()));
}

}  // namespace harness::detail
