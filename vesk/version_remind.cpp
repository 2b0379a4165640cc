#include "vesk/version_remind.h"

#include <fmt/format.h>

#include "vesk/platform.h"
#include "vesk/problems.h"
#include "vesk/semver.h"
#include "vesk/sentinel.h"
#include "vesk/text.h"

namespace vesk {

std::expected<void, RemindError> version_remind(const std::string& home, std::string_view version,
                                                int lock_timeout_ms) {
  if (!is_semver(version)) {
    return std::unexpected(RemindError{
        RemindError::Kind::kNotSemver,
        fmt::format("{} is not a semver version (expected MAJOR.MINOR.PATCH, such as 1.10.10)",
                    quoted(version))});
  }
  if (home.empty()) {
    return std::unexpected(RemindError{RemindError::Kind::kNoHome, std::string(problems::kNoHome)});
  }
  auto fail = [](const std::string& why) {
    return std::unexpected(RemindError{RemindError::Kind::kWriteFailed,
                                       fmt::format("cannot record the version: {}", why)});
  };
  if (auto made = make_directories(home); !made) return fail(made.error());
  // The same lock as the Stop hook: a hook run between its read and its write
  // would otherwise overwrite this rollback.
  auto lock = lock_file_exclusive(join_path(home, kSentinelLockFileName), lock_timeout_ms);
  if (!lock) return fail(lock.error());
  if (auto written = write_sentinel(home, version); !written) return fail(written.error());
  return {};
}

}  // namespace vesk
