// The command line of a harness run: libtest's options, parsed with CLI11.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace harness::detail {

enum class Format { pretty, terse, json, junit };
enum class Color { automatic, always, never };
enum class RunIgnored { no, yes, only };

struct Options {
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  bool list = false;
  RunIgnored run_ignored = RunIgnored::no;
  bool nocapture = false;
  bool show_output = false;
  std::optional<std::size_t> test_threads;
  Format format = Format::pretty;
  Color color = Color::automatic;
  bool fail_fast = false;
  std::optional<std::string> junit;
  bool report_time = false;  // also set by --ensure-time
  bool ensure_time = false;
  bool shuffle = false;  // also set by --shuffle-seed
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<std::string> logfile;
  std::size_t repeat = 1;
};

// A command line that ends the run before any case: the help text (status 0)
// or an error line (status 101). The text is ready to print, newline included.
struct Stop {
  int status;
  std::string text;
};

std::expected<Options, Stop> parse_options(int argc, const char* const* argv);

// The program's file name, for help and the JUnit suite name.
std::string program_name(int argc, const char* const* argv);

}  // namespace harness::detail
