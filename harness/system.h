// The harness's whole contact with the operating system, so that the rest of
// it is plain C++: system_posix.cpp and system_win32.cpp implement it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace harness::detail {

// Whether standard output is a terminal that shows colours (on Windows, a
// console that takes escape sequences).
bool stdout_is_terminal();

// Replaces the file at path atomically (temporary file in the same directory,
// then rename); the error names the path and the system's reason.
std::expected<void, std::string> write_file_atomically(const std::string& path,
                                                       std::string_view text);

}  // namespace harness::detail
