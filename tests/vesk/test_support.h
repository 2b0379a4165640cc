#pragma once

// Shared fixtures for vesk's unit tests: a private temporary home, the
// changelog texts, perch laying and spool reading.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/utf8_path.h"

namespace vesk::testing {

// Whether a problem line that vesk reports ends by saying what to do about
// it: its last clause (after the last "; ", or in a line without one the
// last ": ") opens with one of the remedies its lines use. Only the last
// clause counts, and only its opening, since an error text before it may hold
// the same words ("cannot create directory ...").
inline bool names_a_remedy(std::string_view line) {
  size_t cut = line.rfind("; ");
  if (cut == std::string_view::npos) cut = line.rfind(": ");
  if (cut == std::string_view::npos) return false;
  const std::string_view last = line.substr(cut + 2);
  for (const std::string_view remedy :
       {"remove it", "remove what stands there", "chmod u+", "set KVR_HOME", "create ",
        "set KVR_OVERRIDE_PKG_VERSION", "nothing written, will look again next turn",
        "will try again next turn", "if this repeats, ", "the next turn finishes the record",
        "free disk space or make ", "check that the host runs `vesk hook-idle`"}) {
    if (last.starts_with(remedy)) return true;
  }
  return false;
}

// The six-entry, 312-byte changelog the conformance cases lay: theirs, so
// that the two cannot drift apart.
extern const std::string_view& kSixEntryChangelog;
// Holds only 1.10.9: an upgrade to 1.10.10 finds no entry for the new version.
extern const std::string_view kOneEntryChangelog;

// A new private directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome();

  const std::string& path() const { return path_; }
  std::string at(std::string_view rel) const;

  void write(std::string_view rel, std::string_view content) const;  // parents created
  std::optional<std::string> read(std::string_view rel) const;
  bool exists(std::string_view rel) const;
  void mkdir(std::string_view rel) const;

  // veskery/<id>/ with `ready` and the given info.json text.
  void lay_perch_raw(std::string_view id, std::string_view info_json, bool ready = true) const;
  // A descriptor shaped like the host's, for the given session and mode.
  void lay_perch(std::string_view id, std::string_view session, std::string_view mode = "listen",
                 bool ready = true) const;

 private:
  std::string path_;
};

// Rows of a spool, read the way the perch's owner would; empty when the spool
// is missing or unreadable.
struct SpoolRow {
  long long id;
  std::string from_id;
  std::string body;
};
std::vector<SpoolRow> read_spool(const std::string& db_path);
long long count_version_change_rows(const std::string& db_path);

// Polls for `path` for up to `limit_ms`: process start-up times vary and a
// test must not assert a duration.
bool wait_for_path(const std::string& path, int limit_ms);

}  // namespace vesk::testing
