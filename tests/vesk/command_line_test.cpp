/*
 * Compares the command line that windows_command_line builds from each argument vector with the
 * exact text expected, for empty, spaced, quoted and backslashed arguments.
 */
#include "vesk/command_line.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(command_line, quotes_only_what_the_parser_would_split) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  // Backslashes double only before a quote: two ahead of an inner quote become five, the last
  // escaping it.
  const Case cases[] = {
      {{"vesk", "echo-commune", "p1"}, "vesk echo-commune p1"},
      {{"vesk", ""}, R"(vesk "")"},
      {{"vesk", "a b"}, R"(vesk "a b")"},
      {{"vesk", "tab\there"}, "vesk \"tab\there\""},
      {{"vesk", R"(a"b)"}, R"(vesk "a\"b")"},
      {{"vesk", R"(a\b)"}, R"(vesk a\b)"},
      {{"vesk", R"(a\\"b)"}, R"(vesk "a\\\\\"b")"},
      {{"vesk", R"(trailing\ )"}, R"(vesk "trailing\ ")"},
      {{"vesk", R"(dir with space\)"}, R"(vesk "dir with space\\")"},
      {{R"(C:\Program Files\vesk.exe)", "x"}, R"("C:\Program Files\vesk.exe" x)"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line) << c.line;
}

}  // namespace
}  // namespace vesk
