// Runs a program under a fault that posix_spawn cannot set up by itself:
//   vesk_fault_exec [--fsize BYTES] [--uid UID] -- PROGRAM ARG...
// --fsize caps the size of every file the program writes (RLIMIT_FSIZE), with
// SIGXFSZ ignored so that a write past the cap fails with EFBIG the way a full
// disk fails with ENOSPC, instead of killing the program.
// --uid drops root, so that permission faults (a read-only directory) bite.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) break;
    const unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
    if (arg == "--fsize") {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{value, value};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::fprintf(stderr, "vesk_fault_exec: setrlimit: %s\n", std::strerror(errno));
        return 125;
      }
    } else if (arg == "--uid") {
      const auto uid = static_cast<uid_t>(value);
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
        std::fprintf(stderr, "vesk_fault_exec: setuid: %s\n", std::strerror(errno));
        return 125;
      }
    } else {
      break;
    }
    ++i;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: vesk_fault_exec [--fsize BYTES] [--uid UID] -- PROGRAM ARG...\n");
    return 125;
  }
  execv(argv[i], argv + i);
  std::fprintf(stderr, "vesk_fault_exec: exec %s: %s\n", argv[i], std::strerror(errno));
  return 127;
}
