#pragma once

// vesk.log in the product home: one line per problem a hook run met, so that
// a person can see afterwards why an upgrade was not announced. The host keeps
// standard error only in a debug log that few people open.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

inline constexpr std::string_view kLogFileName = "vesk.log";
// A few tens of KiB: the newest problems are the ones that explain a turn.
inline constexpr size_t kLogCapBytes = 32 * 1024;

// "2026-05-17T09:30:00Z pid 4242 hook-idle: <problem>\n", the problem on one
// line.
std::string format_log_line(std::chrono::system_clock::time_point when, long pid,
                            std::string_view command, std::string_view problem);

// Appends one line to <home>/vesk.log. Never fails and never prints: a log
// that cannot be written must not disturb the hook. A missing home is not
// created for it.
void log_problem(const std::string& home, std::string_view command, std::string_view problem);

// The last `count` lines of <home>/vesk.log, oldest first; empty when there is
// no log. Only reads.
std::vector<std::string> recent_log_lines(const std::string& home, size_t count);

}  // namespace vesk
