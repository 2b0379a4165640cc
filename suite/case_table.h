// The suite's case table: sixteen records in ascending byte order of name.
#pragma once

#include <span>

#include "harness/harness.h"

namespace suite {

std::span<const harness::Case> case_table();

}  // namespace suite
