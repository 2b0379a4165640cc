#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vesk {

struct RemindError {
  enum class Kind { kNotSemver, kNoHome, kWriteFailed };
  Kind kind;
  std::string message;  // one line, names the rejected text or the path
};

// Records `version` in the sentinel under `home`, creating the home when it is
// missing. Any valid version is written, an older one too: that is how a
// rollback asks for the upgrade to be announced again. Validation comes first,
// so a rejected version never creates or touches a file.
std::expected<void, RemindError> version_remind(const std::string& home, std::string_view version,
                                                int lock_timeout_ms = 3000);

}  // namespace vesk
