#pragma once

// What vesk does with the streams the host hands it and with its diagnosis
// log, with the system calls beneath (host_io_posix.cpp, host_io_win32.cpp).
// Texts are UTF-8 on every platform.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

using Clock = std::chrono::steady_clock;

// A host that closed our standard output or error must not turn a message
// into a death by SIGPIPE. No-op where there is no such signal.
void ignore_broken_pipes();

bool stdin_is_terminal();

struct StdinRead {
  enum class Status {
    kData,      // `bytes` bytes were stored
    kEnd,       // the writer closed its end (or there is no standard input)
    kTimedOut,  // nothing arrived before the deadline
    kError,     // a lasting read error
  };
  Status status = Status::kEnd;
  size_t bytes = 0;
};

// Reads what standard input holds, at most `size` bytes, waiting for the
// first byte no later than `deadline`: a writer that never closes cannot hold
// us up.
StdinRead read_stdin(char* buf, size_t size, Clock::time_point deadline);

// Whole texts, retried on interruption; errors are dropped, since there is no
// one left to tell.
void write_standard_output(std::string_view text);
void write_standard_error(std::string_view text);

long current_process_id();

// Appends `line` (one line, with its line end) to the file at `path`, which is
// created when missing; its directory is not. Once the file grows past
// `cap_bytes`, its oldest lines are dropped so that about half the cap remains.
// Concurrent appenders serialise on a lock on the file; one that cannot have
// it within a few hundred milliseconds drops its line. Never fails: a log
// that cannot be written is no reason to disturb the caller.
void append_line_bounded(const std::string& path, std::string_view line, size_t cap_bytes);

}  // namespace vesk
