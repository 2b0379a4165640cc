#pragma once

#include <optional>
#include <string>

namespace vesk {

struct Environment;

// `vesk status`: for a person, the decision `hook-idle` would take now and
// why: the package version and its origin, the sentinel, the perches (the
// one of `session` marked), any pending announcement, and the last problems
// in vesk.log. Only reads: it creates no file, directory, lock or log line.
std::string render_status(const Environment& env, const std::optional<std::string>& session);

}  // namespace vesk
