// How long cases take: --report-time's texts and --ensure-time's limits.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "harness/harness.h"

namespace harness::detail {

struct TimeLimit {
  std::chrono::milliseconds warn;      // beyond it a case is reported as slow
  std::chrono::milliseconds critical;  // beyond it a passing case fails
};

struct TimeLimits {
  TimeLimit unit;
  TimeLimit integration;

  const TimeLimit& of(CaseKind kind) const { return kind == CaseKind::unit ? unit : integration; }
};

// Unit cases get libtest's limits. An integration case starts processes, and
// a process start under an emulator or a sanitizer costs tens of
// milliseconds: its limits leave room for that.
inline constexpr TimeLimit kUnitLimit{std::chrono::milliseconds(50),
                                      std::chrono::milliseconds(100)};
inline constexpr TimeLimit kIntegrationLimit{std::chrono::milliseconds(2000),
                                             std::chrono::milliseconds(20000)};

// One variable's value, "WARN,CRITICAL" in whole milliseconds with WARN <=
// CRITICAL; the error is a sentence naming the variable.
std::expected<TimeLimit, std::string> parse_time_limit(std::string_view variable,
                                                       std::string_view value);

// The limits from both variables' values (none: the default).
std::expected<TimeLimits, std::string> time_limits(const std::optional<std::string>& unit,
                                                   const std::optional<std::string>& integration);

// "0.012s": the report's and the log's rendering, in milliseconds.
std::string seconds_text(std::chrono::nanoseconds time);

// The shortest decimal that reads back as the time in seconds, without an
// exponent ("0.000000581", "1.5", "0"), as the JSON events carry it.
std::string json_seconds(std::chrono::nanoseconds time);

}  // namespace harness::detail
