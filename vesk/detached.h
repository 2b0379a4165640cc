#pragma once

// Starting a process that outlives vesk, and finding vesk's own executable.
// detached_posix.cpp (posix_spawn) and detached_win32.cpp (CreateProcessW)
// hold the two implementations.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Paths that may name this very executable, best first: the system's own
// answer (/proc/self/exe, the loader's path on macOS, GetModuleFileNameW on
// Windows), then `argv0` when it names a path (started through PATH, argv[0]
// is a bare name and says nothing reliable).
std::vector<std::string> own_executable_candidates(std::string_view argv0);

// Starts `program` with `argv` (argv[0] first) and exactly the environment
// `environment` ("NAME=value" entries), detached: its own session or process
// group, so that the signals or console events that end its starter do not
// reach it; no console; its standard streams on the null device, so that it
// never holds its starter's pipes; no other descriptor or handle of ours. Not
// waited for.
std::expected<void, std::string> start_detached(const std::string& program,
                                                const std::vector<std::string>& argv,
                                                const std::vector<std::string>& environment);

}  // namespace vesk
