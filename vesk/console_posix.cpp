/*
 * Moves bytes between memory and the process's standard descriptors with plain write and read
 * calls, repeating a call that a signal interrupted.
 */
#include "vesk/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vesk {
namespace {

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A write may take only part of the text: of 10000 bytes a pipe may accept 4096, and the next
    // round offers the other 5904.
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void write_standard_output(std::string_view text) {
  write_fd(STDOUT_FILENO, text);
}

void write_standard_error(std::string_view text) {
  write_fd(STDERR_FILENO, text);
}

size_t read_standard_input(char* buf, size_t size) {
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vesk
