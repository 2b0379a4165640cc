#pragma once
// Shared verdicts for the reliability tests, as gtest assertion results so a
// failure shows what the run printed.

#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/reliability/spawn.h"

namespace vesk_rel {

// What the host needs of every hook run: exit 0 and nothing on standard output.
inline ::testing::AssertionResult quiet(const Outcome& o) {
  if (o.exited && o.code == 0 && !o.timed_out && o.out.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << o.describe() << "\nstdout: " << o.out.substr(0, 2000)
                                       << "\nstderr: " << o.err.substr(0, 2000);
}

inline int line_count(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n + (!s.empty() && s.back() != '\n');
}

// One figure line per trial; scripts/stress.sh collects them.
template <typename... Args>
void figures(fmt::format_string<Args...> f, Args&&... args) {
  const std::string line = fmt::format(f, std::forward<Args>(args)...);
  std::printf("[figures] %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace vesk_rel
