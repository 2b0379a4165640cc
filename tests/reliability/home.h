#pragma once
// A sandbox product home for one trial of `vesk hook-idle`: a fresh directory
// (which is at once KVR_HOME, CLAUDE_PLUGIN_ROOT and HOME), the files vesk
// shares with the plugin, and read-backs of the sentinel and the spools.
// Every setter throws on a file-system error; the readers never do.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/reliability/spawn.h"

namespace vesk_rel {

namespace fs = std::filesystem;

inline constexpr std::string_view kOld = "1.10.9";
inline constexpr std::string_view kNew = "1.10.10";

// The absolute paths of the programs under test, fixed at build time.
std::string vesk_binary();
std::string fault_exec_binary();

// Heavier trials when VESK_STRESS is set; `name` (e.g. "VESK_STRESS_KILLS")
// overrides either figure.
int trial_count(const char* name, int normal, int stress);

class Home {
 public:
  // `label` becomes part of the directory name (spaces and all).
  explicit Home(std::string_view label = "vesk-rel-");
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  const fs::path& path() const { return root_; }
  fs::path sentinel_path() const { return root_ / "last-seen-version.json"; }
  fs::path perch_dir(std::string_view id) const { return root_ / "veskery" / std::string(id); }

  void write(const fs::path& rel, std::string_view bytes) const;
  void sentinel(std::string_view version) const;
  void changelog() const;  // six releases, 1.10.5 to 1.10.10
  void perch(std::string_view id, std::string_view session, bool ready = true,
             std::string_view mode = "listen") const;

  // The sentinel's bytes, or nothing when it cannot be read as a file.
  std::optional<std::string> sentinel_bytes() const;
  // The `version` string of a sentinel that is valid JSON, or nothing.
  std::optional<std::string> sentinel_version() const;

  // Version-change rows in one perch's spool (0 when absent or unreadable),
  // and in every perch under veskery/.
  std::int64_t rows(std::string_view id) const;
  std::int64_t total_rows() const;
  // "ok" from PRAGMA integrity_check on every spool, or the first complaint.
  std::string spools_integrity() const;

  // The whole environment of a vesk run against this home.
  std::vector<std::string> env(std::string_view package_version = kNew) const;
  // A `vesk hook-idle` job with `payload` on standard input, run from the home.
  Job hook_idle(std::string_view payload, std::string_view package_version = kNew) const;

 private:
  fs::path root_;
};

std::string payload_for(std::string_view session);

}  // namespace vesk_rel
