// The harness's whole contact with the operating system, so that the rest of
// it is plain C++: system_posix.cpp and system_win32.cpp implement it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace harness::detail {

// The program's arguments as UTF-8: argv itself on POSIX; on Windows the
// UTF-16 command line, which argv would give in the ANSI code page.
std::vector<std::string> command_line_arguments(int argc, const char* const* argv);

// Readies standard output for the report and says whether it is a terminal
// that shows colours. On Windows a console is switched to UTF-8 output and
// to escape sequences.
bool prepare_stdout();

// Replaces the file at path atomically (temporary file in the same directory,
// then rename); the error names the path and the system's reason.
std::expected<void, std::string> write_file_atomically(const std::string& path,
                                                       std::string_view text);

}  // namespace harness::detail
