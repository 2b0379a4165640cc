#include "harness/timing.h"

#include <cstdint>

#include <fmt/format.h>

#include "harness/whole_number.h"

namespace harness::detail {

std::expected<TimeLimit, std::string> parse_time_limit(std::string_view variable,
                                                       std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos || value.find(',', comma + 1) != std::string_view::npos) {
    return std::unexpected(
        fmt::format("{} is `{}`, should be two numbers separated by a comma (WARN,CRITICAL in "
                    "milliseconds)",
                    variable, value));
  }
  const auto warn = whole_number<std::uint64_t>(value.substr(0, comma));
  const auto critical = whole_number<std::uint64_t>(value.substr(comma + 1));
  // Milliseconds beyond this overflow the nanosecond clock.
  constexpr std::uint64_t kMostMilliseconds = 1'000'000'000'000ULL;
  if (!warn || !critical || *warn > kMostMilliseconds || *critical > kMostMilliseconds) {
    return std::unexpected(fmt::format(
        "{} is `{}`, should be whole numbers of milliseconds (WARN,CRITICAL)", variable, value));
  }
  if (*warn > *critical) {
    return std::unexpected(fmt::format(
        "{} is `{}`: the warn time must not exceed the critical time", variable, value));
  }
  return TimeLimit{std::chrono::milliseconds(*warn), std::chrono::milliseconds(*critical)};
}

std::expected<TimeLimits, std::string> time_limits(const std::optional<std::string>& unit,
                                                   const std::optional<std::string>& integration) {
  TimeLimits limits{kUnitLimit, kIntegrationLimit};
  if (unit) {
    auto parsed = parse_time_limit("VESK_TEST_TIME_UNIT", *unit);
    if (!parsed) return std::unexpected(parsed.error());
    limits.unit = *parsed;
  }
  if (integration) {
    auto parsed = parse_time_limit("VESK_TEST_TIME_INTEGRATION", *integration);
    if (!parsed) return std::unexpected(parsed.error());
    limits.integration = *parsed;
  }
  return limits;
}

std::string seconds_text(std::chrono::nanoseconds time) {
  return fmt::format("{:.3f}s", std::chrono::duration<double>(time).count());
}

std::string json_seconds(std::chrono::nanoseconds time) {
  // Nine decimals are exact for a count of nanoseconds, and no shorter
  // decimal names the same double, so dropping trailing zeros is the
  // shortest form.
  const auto count = static_cast<std::uint64_t>(time.count() < 0 ? 0 : time.count());
  std::string text = fmt::format("{}.{:09}", count / 1'000'000'000, count % 1'000'000'000);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace harness::detail
