#pragma once

// The process's standard streams as bytes. console_posix.cpp and
// console_win32.cpp hold the two implementations.

#include <cstddef>
#include <string_view>

namespace vesk {

// Writes all of `text`, or as much as the stream takes; errors are ignored.
void write_standard_output(std::string_view text);
void write_standard_error(std::string_view text);

// Up to `size` bytes of standard input; 0 at its end and on any error.
size_t read_standard_input(char* buf, size_t size);

// A host that closed our pipes must not turn a write into a death by SIGPIPE.
// Windows has no such signal: a failed write is just an error there.
void ignore_broken_pipes();

}  // namespace vesk
