// The Windows command line as text, on every platform; the round trip
// through CommandLineToArgvW itself is in subprocess_win32_test.cpp.
#include "suite/driver/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Quoting {
  const char* name;
  std::string argument;
  std::string quoted;
};

void PrintTo(const Quoting& quoting, std::ostream* os) {
  *os << quoting.name;
}

class WindowsQuoting : public testing::TestWithParam<Quoting> {};

TEST_P(WindowsQuoting, QuotesOnlyWhatTheSplitterWouldChange) {
  const auto& c = GetParam();
  const std::vector<std::string> arguments{c.argument};
  EXPECT_EQ(suite::windows_command_line("vesk.exe", arguments), "vesk.exe " + c.quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsQuoting,
    testing::Values(Quoting{"plain", "hook-idle", "hook-idle"}, Quoting{"empty", "", R"("")"},
                    Quoting{"space", "a b", R"("a b")"}, Quoting{"tab", "a\tb", "\"a\tb\""},
                    Quoting{"quote", R"(say "hi")", R"("say \"hi\"")"},
                    Quoting{"backslashes_alone_are_literal", R"(C:\a\b)", R"(C:\a\b)"},
                    Quoting{"trailing_backslash_when_quoted", R"(C:\a b\)", R"("C:\a b\\")"},
                    Quoting{"backslashes_before_a_quote", R"(a\\"b)", R"("a\\\\\"b")"},
                    Quoting{"lone_quote", "\"", R"("\"")"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WindowsCommandLine, ProgramNameIsQuotedWithoutEscapesAndMayNotHoldAQuote) {
  const std::vector<std::string> none;
  EXPECT_EQ(suite::windows_command_line(R"(C:\Program Files\vesk.exe)", none),
            R"("C:\Program Files\vesk.exe")");
  EXPECT_EQ(suite::windows_command_line(R"(C:\bin\vesk.exe)", none), R"(C:\bin\vesk.exe)");
  EXPECT_FALSE(suite::windows_command_line(R"(C:\a"b.exe)", none).has_value());
}

}  // namespace
