#include "vesk/problems.h"

#include <fmt/format.h>

namespace vesk::problems {

std::string bad_package_version(std::string_view version) {
  return fmt::format(
      "package version {} is not a semver version; nothing written; set "
      "KVR_OVERRIDE_PKG_VERSION to the plugin's version",
      version);
}

std::string unreadable_sentinel(const std::string& home, const SentinelState& sentinel) {
  const std::string path = join_path(home, kSentinelFileName);
  const std::string_view reason = unreadable_reason(sentinel.failure);
  switch (sentinel.failure) {
    case ReadFailure::kNotAFile:
      return fmt::format(
          "cannot read {} ({}); nothing written; remove it, and the next turn records the "
          "package version",
          path, reason);
    case ReadFailure::kUnreadable:
      return fmt::format("cannot read {} ({}); nothing written; chmod u+rw {}", path, reason, path);
    default:
      return fmt::format("cannot read {} ({}); nothing written, will look again next turn", path,
                         reason);
  }
}

std::string home_blocked(const std::string& home) {
  return fmt::format(
      "product home {} is not a directory and cannot be created; nothing written; remove what "
      "stands there or set KVR_HOME to a writable directory",
      home);
}

std::string home_cannot_be_created(const std::string& home, const std::string& closed_dir) {
  return fmt::format(
      "cannot create product home {}: {} is not writable; nothing written; create {} or set "
      "KVR_HOME to a writable directory",
      home, closed_dir, home);
}

std::string home_not_writable(const std::string& home) {
  return fmt::format(
      "product home {} is not writable; nothing written; chmod u+rwx {} or set KVR_HOME to a "
      "writable directory",
      home, home);
}

std::string lock_not_a_file(const std::string& lock) {
  return fmt::format("cannot open lock file {} (not a regular file); nothing written; remove it",
                     lock);
}

std::string lock_denied(const std::string& lock) {
  return fmt::format("cannot open lock file {} (permission denied); nothing written; chmod u+rw {}",
                     lock, lock);
}

std::string spool_not_a_file(const std::string& spool) {
  return fmt::format("spool {} is not a regular file; nothing written; remove it", spool);
}

std::string spool_denied(const std::string& spool) {
  return fmt::format("spool {} is not writable; nothing written; chmod u+rw {}", spool, spool);
}

std::string perch_not_writable(const std::string& dir) {
  return fmt::format("perch directory {} is not writable; nothing written; chmod u+rwx {}", dir,
                     dir);
}

std::string home_not_made(std::string_view error) {
  return fmt::format("{}; nothing written; set KVR_HOME to a writable directory", error);
}

std::string lock_not_taken(std::string_view error) {
  return fmt::format("{}; nothing written, will look again next turn", error);
}

std::string version_not_recorded(std::string_view error, const std::string& home) {
  return fmt::format(
      "{}; nothing recorded, will try again next turn; free disk space or make {} writable", error,
      home);
}

std::string token_not_given(std::string_view old_version, std::string_view new_version,
                            std::string_view error, const std::string& home) {
  return fmt::format(
      "version change {} -> {} not queued, will try again next turn: the sentinel must first "
      "take a token: {}; free disk space or make {} writable",
      old_version, new_version, error, home);
}

std::string change_not_queued(std::string_view old_version, std::string_view new_version,
                              std::string_view error, const std::string& spool) {
  return fmt::format(
      "version change {} -> {} not queued, will retry: {}; if this repeats, check that {} is an "
      "SQLite database this user may write",
      old_version, new_version, error, spool);
}

std::string sentinel_not_moved_on(std::string_view error, std::string_view new_version) {
  return fmt::format(
      "version change queued, sentinel not updated: {}; the next turn finishes the record, or "
      "run `vesk version-remind {}`",
      error, new_version);
}

std::string echo_commune_not_started(std::string_view error) {
  return fmt::format("{}; will try again next turn; if this repeats, reinstall the plugin", error);
}

std::string internal_error(std::string_view what) {
  return fmt::format(
      "internal error: {}; will try again next turn; if this repeats, report it with the output "
      "of `vesk status`",
      what);
}

}  // namespace vesk::problems
