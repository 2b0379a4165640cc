#include "vesk/echo_commune.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "vesk/perch.h"
#include "vesk/platform.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace vesk {
namespace {

constexpr std::string_view kGuardAssignment = "VESK_ECHO_COMMUNE=1";

// Candidates for "this executable", best first.
std::vector<std::string> self_executable_candidates(std::string_view argv0) {
  std::vector<std::string> out;
#if defined(__linux__)
  out.emplace_back("/proc/self/exe");
#elif defined(__APPLE__)
  char buf[4096];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) == 0) out.emplace_back(buf);
#endif
  // Started through PATH, argv[0] is a bare name and says nothing reliable.
  if (argv0.find('/') != std::string_view::npos) out.emplace_back(argv0);
  return out;
}

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

bool is_valid_perch_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::expected<void, std::string> spawn_echo_commune(const std::string& exe, std::string_view argv0,
                                                    std::string_view perch_id,
                                                    const char* const* envp) {
  if (!is_valid_perch_id(perch_id)) {
    return std::unexpected(fmt::format("invalid perch id for the echo commune"));
  }
  SpawnAttributes attr;
  FileActions actions;
  if (!attr.ok() || !actions.ok()) return std::unexpected(std::string("cannot prepare spawn"));

  short flags = POSIX_SPAWN_SETSIGDEF;
  sigset_t defaults;
  sigemptyset(&defaults);
  // The hook may ignore SIGPIPE; the child should not inherit that.
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
#if defined(POSIX_SPAWN_SETSID)
  // Its own session: the host's terminal signals and process-group kills
  // that end the hook do not reach the commune.
  flags |= POSIX_SPAWN_SETSID;
#else
  flags |= POSIX_SPAWN_SETPGROUP;
  ::posix_spawnattr_setpgroup(attr.get(), 0);
#endif
  ::posix_spawnattr_setflags(attr.get(), flags);
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);

  // The child's own environment block: inherited, with the guard forced on.
  std::vector<char*> child_env;
  if (envp != nullptr) {
    for (const char* const* e = envp; *e != nullptr; ++e) {
      if (std::strncmp(*e, "VESK_ECHO_COMMUNE=", 18) == 0) continue;
      child_env.push_back(const_cast<char*>(*e));
    }
  }
  std::string guard(kGuardAssignment);
  child_env.push_back(guard.data());
  child_env.push_back(nullptr);

  std::vector<std::string> candidates;
  if (!exe.empty()) {
    candidates.push_back(exe);
  } else {
    candidates = self_executable_candidates(argv0);
  }
  if (candidates.empty()) return std::unexpected(std::string("cannot locate own executable"));

  std::string arg0 = "vesk";
  std::string arg1 = "echo-commune";
  std::string arg2(perch_id);
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  int last_error = 0;
  for (const std::string& path : candidates) {
    pid_t pid = 0;
    last_error =
        ::posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv, child_env.data());
    // Not waited for: the commune outlives the hook and is reaped by init.
    if (last_error == 0) return {};
  }
  return std::unexpected(fmt::format("cannot start the echo commune: {}", errno_text(last_error)));
}

std::expected<void, std::string> run_echo_commune(const std::string& home,
                                                  std::string_view perch_id) {
  if (!is_valid_perch_id(perch_id)) {
    return std::unexpected(std::string("invalid perch id"));
  }
  const std::string sibling = join_path(join_path(home, kPerchesDirName),
                                        std::string(perch_id) + std::string(kPsycheSuffix));
  if (!is_directory(sibling)) return {};
  return touch_file(join_path(sibling, kMoreDoneFileName));
}

}  // namespace vesk
