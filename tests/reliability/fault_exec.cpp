// Runs a program under a fault that posix_spawn cannot set up by itself:
//   vesk_fault_exec [--fsize BYTES] [--owner-permissions] -- PROGRAM ARG...
// --fsize caps the size of every file the program writes (RLIMIT_FSIZE), with
// SIGXFSZ ignored so that a write past the cap fails with EFBIG the way a full
// disk fails with ENOSPC, instead of killing the program.
// --owner-permissions makes a root run meet the mode bits of files as their
// owner does, so that permission faults (a read-only directory) bite. It keeps
// uid 0 instead of switching to another user, who might not be allowed to
// reach the program or its files at all (a checkout under a 0700 directory).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "tests/reliability/owner_permissions.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vesk_fault_exec [--fsize BYTES] [--owner-permissions] -- PROGRAM ARG...\n");
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--owner-permissions") {
      if (!drop_permission_overrides()) {
        std::fprintf(stderr, "vesk_fault_exec: dropping capabilities: %s\n",
                     std::generic_category().message(errno).c_str());
        return 125;
      }
    } else if (arg == "--fsize" && i + 1 < argc) {
      const rlim_t value = std::strtoull(argv[++i], nullptr, 10);
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{value, value};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::fprintf(stderr, "vesk_fault_exec: setrlimit: %s\n",
                     std::generic_category().message(errno).c_str());
        return 125;
      }
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();
  execv(argv[i], argv + i);
  std::fprintf(stderr, "vesk_fault_exec: exec %s: %s\n", argv[i],
               std::generic_category().message(errno).c_str());
  return 127;
}
