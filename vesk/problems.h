#pragma once

// Every problem line that hook-idle reports (and `vesk status` predicts) with
// what to do about it, in one place: the same wording wherever a fault is
// found, and one page to read for what a user is told.

#include <string>
#include <string_view>

#include "vesk/platform.h"
#include "vesk/sentinel.h"

namespace vesk::problems {

// Without a product home.
inline constexpr std::string_view kNoHome = "no product home: set KVR_HOME or HOME";

std::string bad_package_version(std::string_view version);
// A sentinel that is there but cannot be read.
std::string unreadable_sentinel(const std::string& home, const SentinelState& sentinel);

// What stops the home's writes, found before any is made.
std::string home_blocked(const std::string& home);
std::string home_cannot_be_created(const std::string& home, const std::string& closed_dir);
std::string home_not_writable(const std::string& home);
std::string lock_not_a_file(const std::string& lock);
std::string lock_denied(const std::string& lock);

// What stops the queuing into the self perch, found before any write.
std::string spool_not_a_file(const std::string& spool);
std::string spool_denied(const std::string& spool);
std::string perch_not_writable(const std::string& dir);

// A write that failed (`error`: its own text), or that would.
std::string home_not_made(std::string_view error);
std::string lock_not_taken(std::string_view error);
std::string version_not_recorded(std::string_view error, const std::string& home);
std::string token_not_given(std::string_view old_version, std::string_view new_version,
                            std::string_view error, const std::string& home);
std::string change_not_queued(std::string_view old_version, std::string_view new_version,
                              std::string_view error, const std::string& spool);
std::string sentinel_not_moved_on(std::string_view error, std::string_view new_version);
std::string echo_commune_not_started(std::string_view error);
std::string internal_error(std::string_view what);

// Appended to every payload fault: only the host sends the payload, so what
// to do is the same for each.
inline constexpr std::string_view kPayloadRemedy =
    "; check that the host runs `vesk hook-idle` as its Stop hook, which sends a JSON object "
    "naming the session";

}  // namespace vesk::problems
