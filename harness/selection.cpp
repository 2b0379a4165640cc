/*
 * Rejects a malformed case table and reduces a sound one to the cases a run takes. validate_table
 * stops at the first bad record and returns its message; select_cases walks the table once,
 * testing filters, skips and the ignored flag. A Selection holds pointers into the caller's table,
 * so that table must outlive it.
 */
#include "harness/selection.h"

#include <algorithm>
#include <set>
#include <string_view>

#include <fmt/format.h>

namespace harness::detail {

std::expected<void, std::string> validate_table(std::span<const Case> cases) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (c.name.empty()) return std::unexpected(fmt::format("case #{} has an empty name", i + 1));
    if (!seen.insert(c.name).second) {
      return std::unexpected(fmt::format("duplicate case name: {}", c.name));
    }
    if (c.function == nullptr) {
      return std::unexpected(fmt::format("case {} has no function", c.name));
    }
  }
  return {};
}

Selection select_cases(const Options& options, std::span<const Case> cases) {
  const auto matches = [&](std::string_view name, const std::string& filter) {
    return options.exact ? name == filter : name.find(filter) != std::string_view::npos;
  };
  const auto any_match = [&](std::string_view name, const std::vector<std::string>& filters) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const std::string& f) { return matches(name, f); });
  };

  Selection selection;
  for (const Case& c : cases) {
    // With no filters every name passes the first test, and with no skips any_of over an empty
    // list is false, so nothing is dropped.
    const bool kept = (options.filters.empty() || any_match(c.name, options.filters)) &&
                      !any_match(c.name, options.skip) &&
                      (options.run_ignored != RunIgnored::only || c.ignored);
    if (!kept) {
      ++selection.filtered_out;
      continue;
    }
    // Under RunIgnored::no an ignored case is still listed, flagged as ignored, and does not count
    // as filtered out.
    selection.cases.push_back({&c, options.run_ignored == RunIgnored::no && c.ignored});
  }
  return selection;
}

}  // namespace harness::detail
