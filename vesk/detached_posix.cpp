#include "vesk/detached.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace vesk {
namespace {

// Owns the attributes object. Copying is deleted because two owners would destroy it twice, and
// ok_ keeps the destructor away from an object whose init failed.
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

// The pointers borrow from `texts`, which must stay alive and unchanged while they are in use. The
// closing null marks the end of the array for posix_spawn.
std::vector<char*> pointers_of(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> own_executable_candidates(std::string_view argv0) {
  std::vector<std::string> out;
#if defined(__linux__)
  out.emplace_back("/proc/self/exe");
#elif defined(__APPLE__)
  char buf[4096];
  uint32_t size = sizeof buf;
  // A nonzero result means the path does not fit in buf; it is then left out and argv0 may still
  // serve.
  if (_NSGetExecutablePath(buf, &size) == 0) out.emplace_back(buf);
#endif
  if (argv0.find('/') != std::string_view::npos) out.emplace_back(argv0);
  return out;
}

std::expected<void, std::string> start_detached(const std::string& program,
                                                const std::vector<std::string>& argv,
                                                const std::vector<std::string>& environment) {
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
  // that end the hook do not reach the child.
  flags |= POSIX_SPAWN_SETSID;
#else
  flags |= POSIX_SPAWN_SETPGROUP;
  ::posix_spawnattr_setpgroup(attr.get(), 0);
#endif
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  // The host's own descriptors need not be close-on-exec; this keeps the
  // long-lived child off them (a pipe it held would keep the host waiting).
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  ::posix_spawnattr_setflags(attr.get(), flags);
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args = pointers_of(argv);
  std::vector<char*> env = pointers_of(environment);
  pid_t pid = 0;
  // Every descriptor of ours is close-on-exec, so the child gets only these
  // three. Not waited for: init reaps it once we have exited.
  const int err =
      ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), args.data(), env.data());
  if (err != 0) return std::unexpected(std::string(std::strerror(err)));
  return {};
}

}  // namespace vesk
