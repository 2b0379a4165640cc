#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "vesk/platform.h"

namespace vesk {

inline constexpr std::string_view kSentinelFileName = "last-seen-version.json";
// Serialises every read-compare-write of the sentinel. A separate file,
// because the sentinel itself is replaced by rename and so changes inode.
inline constexpr std::string_view kSentinelLockFileName = "last-seen-version.lock";

// What the sentinel says. kMissing and kMalformed mean "no version recorded".
struct SentinelState {
  enum class Kind {
    kMissing,  // nothing at its path
    // Something is there whose content cannot be seen (a directory or other
    // non-file, no permission, out of descriptors, an I/O error): neither a
    // version nor proof of its absence, so nothing may be written on its
    // strength.
    kUnreadable,
    // Damage, not data: not a JSON object, no string "version", not semver,
    // larger than any sentinel vesk writes, or a loop of symbolic links.
    kMalformed,
    kValid,
  };
  Kind kind = Kind::kMissing;
  // kUnreadable: why; kMalformed: kTooLarge or kLinkLoop where the content
  // was never read, else kNotFound.
  ReadFailure failure = ReadFailure::kNotFound;
  std::string version;  // kValid only
  // Written by every sentinel write; lets a run recognise the row that an
  // interrupted earlier run queued against this very sentinel. Empty when the
  // file has none (written by hand or by an older vesk).
  std::string token;

  bool valid() const { return kind == Kind::kValid; }
};

// Pure: the state of a sentinel holding `text`. Never throws.
SentinelState parse_sentinel(std::string_view text);

// The compact text vesk writes: {"version":"X","token":"T"}. The version member
// comes first and stands exactly as {"version":"X" does in a hand-written one.
std::string format_sentinel(std::string_view version, std::string_view token);

SentinelState read_sentinel(const std::string& home);

// Why a file that is there could not be read, in a few words.
std::string_view unreadable_reason(ReadFailure failure);

// Atomic and durable replacement with a new random token, which it returns.
// The home must exist and the caller must hold the sidecar lock, so a
// temporary sentinel found in the home is a killed writer's leftover: it is
// removed first.
std::expected<std::string, std::string> write_sentinel(const std::string& home,
                                                       std::string_view version);

}  // namespace vesk
