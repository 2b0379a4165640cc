// Cases with the names and outcomes of tests/fixtures/libtest/cases.rs, so
// that our reports of them can be held against what libtest printed for the
// Rust ones: fails, ignored_msg, ignored_plain, passes, slow (the table is
// in that order, libtest's).
#pragma once

#include <span>
#include <string>

#include "harness/harness.h"

namespace harness_test {

std::span<const harness::Case> libtest_twins();

// A file of tests/fixtures/libtest/, whole.
std::string libtest_fixture(const std::string& name);

}  // namespace harness_test
