#include "vesk/host_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "vesk/posix_support.h"

namespace vesk {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

bool lock_within(int fd, std::chrono::milliseconds limit) {
  const auto give_up = Clock::now() + limit;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool same_file(int fd, const std::string& path) {
  struct stat by_fd {};
  struct stat by_path {};
  if (::fstat(fd, &by_fd) != 0 || ::lstat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

// Keeps the newest lines, about `keep` bytes of them, by writing them to a
// side file and renaming it over the log: a run killed half-way leaves the
// old log whole. The side file has a fixed name, as only the lock holder
// writes it.
void keep_newest(int fd, const std::string& path, off_t size, size_t keep) {
  std::string tail(keep, '\0');
  const off_t from = size - static_cast<off_t>(keep);
  size_t got = 0;
  while (got < keep) {
    const ssize_t n = ::pread(fd, tail.data() + got, keep - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    got += static_cast<size_t>(n);
  }
  const size_t first_line = tail.find('\n');
  if (first_line == std::string::npos) return;
  tail.erase(0, first_line + 1);
  const std::string side = path + ".trim";
  {
    Fd out(::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (out.get() < 0) return;
    write_all(out.get(), tail);
  }
  if (::rename(side.c_str(), path.c_str()) != 0) ::unlink(side.c_str());
}

}  // namespace

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

bool stdin_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

StdinRead read_stdin(char* buf, size_t size, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {StdinRead::Status::kTimedOut, 0};
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {StdinRead::Status::kError, 0};
    }
    if (ready == 0) continue;  // the loop head tells a real timeout from a capped one
    if ((p.revents & POLLNVAL) != 0) return {StdinRead::Status::kEnd, 0};
    const ssize_t n = ::read(STDIN_FILENO, buf, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {errno == EBADF ? StdinRead::Status::kEnd : StdinRead::Status::kError, 0};
    }
    if (n == 0) return {StdinRead::Status::kEnd, 0};
    return {StdinRead::Status::kData, static_cast<size_t>(n)};
  }
}

void write_standard_output(std::string_view text) {
  write_all(STDOUT_FILENO, text);
}

void write_standard_error(std::string_view text) {
  write_all(STDERR_FILENO, text);
}

long current_process_id() {
  return static_cast<long>(::getpid());
}

void append_line_bounded(const std::string& path, std::string_view line, size_t cap_bytes) {
  // A trimmer may rename a new file over the one we opened while we waited
  // for the lock: then the line belongs in the new file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                 0644));
    if (fd.get() < 0) return;
    if (!lock_within(fd.get(), std::chrono::milliseconds(300))) return;
    if (!same_file(fd.get(), path)) continue;
    write_all(fd.get(), line);
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && static_cast<size_t>(st.st_size) > cap_bytes) {
      keep_newest(fd.get(), path, st.st_size, cap_bytes / 2);
    }
    return;  // closing the descriptor releases the lock
  }
}

}  // namespace vesk
