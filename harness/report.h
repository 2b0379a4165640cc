// The console report, laid out like Rust's libtest (pretty and terse).
// Not thread-safe: the runner calls it under its one mutex.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "harness/options.h"

namespace harness::detail {

enum class Outcome { passed, failed, ignored };

// A case's name and the output shown for it under failures: or successes:.
struct ShownOutput {
  std::string_view name;
  std::string output;
};

struct Summary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::vector<ShownOutput> failures;   // in completion order
  std::vector<ShownOutput> successes;  // filled only with --show-output
  bool show_output = false;
  double seconds = 0;
};

class Console {
 public:
  // One thread in pretty format names a case when it starts and adds the
  // result when it ends; with several threads lines appear whole on completion.
  Console(std::ostream& out, Format format, bool color, bool one_thread);

  void run_start(std::size_t count);
  void case_start(std::string_view name);
  void case_result(std::string_view name, Outcome outcome);
  void slow(std::string_view name);
  void run_finish(const Summary& summary);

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

}  // namespace harness::detail
