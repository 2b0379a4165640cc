// Which cases of a table a run takes, and the table's own sanity check.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/options.h"

namespace harness::detail {

struct Selected {
  const Case* source;
  bool ignored;  // after --ignored / --include-ignored
};

struct Selection {
  std::vector<Selected> cases;  // in table order
  std::size_t filtered_out = 0;
};

// Names must be present and unique, and every case needs a function: a table
// that breaks this is a build mistake, reported before anything runs.
std::expected<void, std::string> validate_table(std::span<const Case> cases);

// libtest's rules: keep names matching any filter, drop those matching any
// --skip, then apply --ignored (only ignored ones, now run) or
// --include-ignored (all run).
Selection select_cases(const Options& options, std::span<const Case> cases);

}  // namespace harness::detail
