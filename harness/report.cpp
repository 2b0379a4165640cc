#include "harness/report.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

namespace harness::detail {

namespace {

// libtest's terse format breaks its line of result characters here.
constexpr std::size_t kTerseColumns = 88;

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

Console::Console(std::ostream& out, Format format, bool color, bool one_thread)
    : out_(out), format_(format), color_(color), one_thread_(one_thread) {}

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

void Console::run_start(std::size_t count) {
  total_ = count;
  write(fmt::format("\nrunning {} {}\n", count, count == 1 ? "test" : "tests"));
}

void Console::case_start(std::string_view name) {
  if (format_ != Format::pretty || !one_thread_) return;
  write(fmt::format("test {} ... ", name));
  line_open_ = true;
}

void Console::case_result(std::string_view name, Outcome outcome) {
  if (format_ == Format::terse) {
    switch (outcome) {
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
  if (!line_open_) write(fmt::format("test {} ... ", name));
  line_open_ = false;
  switch (outcome) {
    case Outcome::passed:
      write_colored("ok", kGreen);
      break;
    case Outcome::failed:
      write_colored("FAILED", kRed);
      break;
    case Outcome::ignored:
      write_colored("ignored", kYellow);
      break;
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
  write(fmt::format("test {} has been running for over 60 seconds\n", name));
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
  if (summary.failed != 0) write_section("failures", summary.failures);
  write("\ntest result: ");
  if (summary.failed == 0) {
    write_colored("ok", kGreen);
  } else {
    write_colored("FAILED", kRed);
  }
  write(fmt::format(
      ". {} passed; {} failed; {} ignored; 0 measured; {} filtered out; finished in {:.2f}s\n\n",
      summary.passed, summary.failed, summary.ignored, summary.filtered_out, summary.seconds));
}

}  // namespace harness::detail
