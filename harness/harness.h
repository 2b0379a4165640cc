// A small test harness that behaves like Rust's built-in libtest: a fixed
// case table, cases on a pool of threads, per-case output capture, the
// pretty/terse report and exit status 0 (all selected cases passed) or 101.
//
// The harness knows nothing of what the cases test. Cases report through the
// check macros below (a failed check unwinds its case with CheckFailure) and
// write informational output through out()/err(), never through std::cout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace harness {

enum class CaseKind { unit, integration };

struct CaseLocation {
  const char* file;
  std::uint32_t line;
  std::uint32_t column;
  std::uint32_t end_line;
  std::uint32_t end_column;
};

// One record of a case table. Tables are plain arrays written in code: no
// registration by static initialisers, so the order of a table is its order.
struct Case {
  std::string_view name;
  bool ignored;
  CaseKind kind;
  CaseLocation location;
  void (*function)();
  // Why an ignored case is ignored, shown beside it ("ignored, REASON"); may be empty.
  std::string_view ignore_message = {};
};

// Parses the command line (libtest's options), runs the selected cases and
// prints the report. Returns the process exit status: 0 or 101. Never exits.
int run(int argc, const char* const* argv, std::span<const Case> cases);

// What a run writes to and assumes about its surroundings. The plain run()
// uses the process's streams, the machine's core count (or RUST_TEST_THREADS)
// and the real 60 seconds; our own tests pass string streams and a short
// threshold to run a table in process.
struct RunSettings {
  // The report, listing and help, and case output under --nocapture; null: std::cout.
  std::ostream* out = nullptr;
  // "error: ..." lines, and case errors under --nocapture; null: std::cerr.
  std::ostream* err = nullptr;
  bool out_is_terminal = false;     // what --color auto decides on
  std::size_t default_threads = 0;  // without --test-threads; 0: hardware concurrency
  // When the "has been running for over 60 seconds" line comes; the line's
  // text stays the same whatever the threshold.
  std::chrono::steady_clock::duration slow_after = std::chrono::seconds(60);
  // --ensure-time's limits as "WARN,CRITICAL" in milliseconds, per kind of
  // case (the plain run() reads VESK_TEST_TIME_UNIT and VESK_TEST_TIME_INTEGRATION);
  // none: the defaults.
  std::optional<std::string> time_unit;
  std::optional<std::string> time_integration;
};
int run(int argc, const char* const* argv, std::span<const Case> cases,
        const RunSettings& settings);

// The failure a check throws; it carries the message and where the check stands.
struct CheckFailure {
  std::string message;
  std::source_location where;
};

[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

// Output of the running case: captured into its buffer (in order, both
// streams together), or passed straight through with --nocapture. Outside a
// case they write to the real streams.
void out(std::string_view text);
void err(std::string_view text);

// The running case's "running for over 60 seconds" clock. A case that waits
// for a shared resource (the suite's process-wide lock) has not started yet:
// it stops its clock before the wait and restarts it from zero once it holds
// the resource, so the wait never counts.
void stop_case_clock();
void restart_case_clock();

// Debug rendering for equality failures: texts quoted with \" \\ \n \t \r and
// \u{..} escapes for other control characters; numbers as digits.
std::string debug(std::string_view text);
inline std::string debug(const std::string& text) {
  return debug(std::string_view(text));
}
inline std::string debug(const char* text) {
  return debug(std::string_view(text));
}
inline std::string debug(bool value) {
  return value ? "true" : "false";
}
template <typename T>
requires std::is_integral_v<T> std::string debug(T value) {
  return fmt::format("{}", value);
}
template <typename T>
std::string debug(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", debug(*value)) : std::string("None");
}

// Message of a failed equality: the case's message, then both values.
std::string equality_message(std::string_view message, std::string_view left_debug,
                             std::string_view right_debug);

template <typename L, typename R, typename MessageFn>
void check_eq(const L& left, const R& right, MessageFn&& message,
              std::source_location where = std::source_location::current()) {
  if (!(left == right)) fail(equality_message(message(), debug(left), debug(right)), where);
}

// Set-up step: the value, or the case fails with "TEXT: error description".
template <typename Expected>
auto require(Expected&& result, std::string_view text,
             std::source_location where = std::source_location::current()) {
  if (!result) fail(fmt::format("{}: {}", text, result.error()), where);
  return std::move(*result);
}

// A value that must be present; the generic failure when it is not.
template <typename T>
T unwrap(std::optional<T> value, std::source_location where = std::source_location::current()) {
  if (!value) fail("called `Option::unwrap()` on a `None` value", where);
  return std::move(*value);
}

}  // namespace harness

// A plain condition: "assertion failed: " and the condition as written.
#define CHECK(condition) ((condition) ? void() : ::harness::fail("assertion failed: " #condition))

// A condition with a message of its own, formatted with fmt::format.
#define CHECK_MSG(condition, ...) \
  ((condition) ? void() : ::harness::fail(::fmt::format(__VA_ARGS__)))

// An equality with a message of its own; the report shows both values.
#define CHECK_EQ_MSG(left, right, ...) \
  ::harness::check_eq((left), (right), [&] { return ::fmt::format(__VA_ARGS__); })
