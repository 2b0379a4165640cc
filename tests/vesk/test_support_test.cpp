// The shared checks of the tests, where a loose one would let a fault pass.

#include "tests/vesk/test_support.h"

#include <gtest/gtest.h>

namespace vesk::testing {
namespace {

TEST(names_a_remedy, takes_only_a_last_clause_that_says_what_to_do) {
  const struct {
    const char* line;
    bool remedy;
  } cases[] = {
      {"cannot create directory /h/kvr: Permission denied; nothing written; set KVR_HOME to a "
       "writable directory",
       true},
      {"no product home: set KVR_HOME or HOME", true},
      {"cannot read /h/s.json (not a regular file); nothing written, will look again next turn",
       true},
      {"version change 1.0.0 -> 1.0.1 not queued, will retry: disk I/O error; if this repeats, "
       "check that /h/spool.db is an SQLite database this user may write",
       true},
      // Error texts alone, though they hold a remedy's words.
      {"cannot create directory /h/kvr: Permission denied", false},
      {"cannot create directory /h/kvr: Permission denied; nothing written", false},
      {"cannot open lock file /h/l: check that you are root", false},
      {"spool /h/spool.db is not writable; remove it later, or chmod u+rw it; nothing written",
       false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_a_remedy(c.line), c.remedy) << c.line;
}

}  // namespace
}  // namespace vesk::testing
