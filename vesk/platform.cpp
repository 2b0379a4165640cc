#include "vesk/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace vesk {
namespace {

// Closes on scope exit; the value returned by close is checked where it matters.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

ReadFailure classify_open_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ReadFailure::kNotFound;
    case EISDIR:
    case ENXIO:
      return ReadFailure::kNotAFile;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EIO:
    case EINTR:
      return ReadFailure::kTransient;
    default:
      return ReadFailure::kUnreadable;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A full fsync of the new file, not just its data: the file is new, so its
// metadata has to reach the disk anyway. macOS only flushes through fcntl.
int flush_file(int fd) {
#if defined(__APPLE__)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

}  // namespace

std::string errno_text(int err) {
  return std::strerror(err);
}

std::string join_path(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::expected<std::string, ReadFailure> read_small_file(int dirfd, const char* path,
                                                        ReadOptions options) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int raw = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) return std::unexpected(classify_open_error(errno));
  Fd fd(raw);
  std::string out;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EISDIR || errno == EAGAIN || errno == EINVAL) {
        return std::unexpected(ReadFailure::kNotAFile);
      }
      return std::unexpected(errno == EIO || errno == ENOMEM ? ReadFailure::kTransient
                                                             : ReadFailure::kUnreadable);
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > options.limit) {
      return std::unexpected(ReadFailure::kTooLarge);
    }
    out.append(buf, static_cast<size_t>(n));
    if (options.stop_on_short_read && static_cast<size_t>(n) < sizeof buf) break;
  }
  return out;
}

bool is_regular_file_at(int dirfd, const char* path) {
  struct stat st {};
  return ::fstatat(dirfd, path, &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, std::string> make_directories(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string("empty directory path"));
  if (::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_directory(path))) return {};
  if (errno != ENOENT) {
    return std::unexpected(fmt::format("cannot create directory {}: {}", path, errno_text(errno)));
  }
  const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = make_directories(path.substr(0, slash)); !parent) return parent;
  }
  if (::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_directory(path))) return {};
  return std::unexpected(fmt::format("cannot create directory {}: {}", path, errno_text(errno)));
}

std::string temporary_name_prefix(std::string_view name) {
  return fmt::format(".{}.tmp-", name);
}

void remove_leftovers(const std::string& dir, std::string_view prefix) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const int fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (std::string_view(entry->d_name).starts_with(prefix)) ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

std::expected<void, std::string> replace_file_atomically(const std::string& dir,
                                                         const std::string& name,
                                                         std::string_view content) {
  const int dir_raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_raw < 0) {
    return std::unexpected(fmt::format("cannot open directory {}: {}", dir, errno_text(errno)));
  }
  Fd dirfd(dir_raw);
  const std::string tmp = temporary_name_prefix(name) + random_token().substr(0, 12);
  const int raw = ::openat(dirfd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (raw < 0) {
    return std::unexpected(
        fmt::format("cannot create {}: {}", join_path(dir, tmp), errno_text(errno)));
  }
  Fd fd(raw);
  auto fail = [&](std::string_view what) -> std::expected<void, std::string> {
    const int err = errno;
    ::unlinkat(dirfd.get(), tmp.c_str(), 0);
    return std::unexpected(fmt::format("{} {}: {}", what, join_path(dir, name), errno_text(err)));
  };
  if (!write_all(fd.get(), content)) return fail("cannot write");
  if (flush_file(fd.get()) != 0) return fail("cannot flush");
  if (::close(fd.release()) != 0) return fail("cannot close");
  if (::renameat(dirfd.get(), tmp.c_str(), dirfd.get(), name.c_str()) != 0) {
    return fail("cannot replace");
  }
  // The rename is in place now; without this flush a crash could bring back
  // the old name's content after we reported success.
  if (::fsync(dirfd.get()) != 0) {
    return std::unexpected(fmt::format("cannot flush directory {}: {}", dir, errno_text(errno)));
  }
  return {};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileLock, std::string> lock_file_exclusive(const std::string& path, int timeout_ms) {
  const int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (raw < 0) {
    return std::unexpected(fmt::format("cannot open lock file {}: {}", path, errno_text(errno)));
  }
  Fd fd(raw);
  // Non-blocking attempts with a growing pause: a blocking flock could wait
  // without end behind a stuck process, and the host's hook has a deadline.
  long waited_us = 0;
  long pause_us = 200;
  while (true) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(fd.release());
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(fmt::format("cannot lock {}: {}", path, errno_text(errno)));
    }
    if (waited_us >= static_cast<long>(timeout_ms) * 1000) {
      return std::unexpected(
          fmt::format("lock {} still held by another process after {} ms", path, timeout_ms));
    }
    const timespec pause{0, pause_us * 1000};
    ::nanosleep(&pause, nullptr);
    waited_us += pause_us;
    pause_us = pause_us < 20000 ? pause_us * 2 : 20000;
  }
}

std::string random_token() {
  unsigned char bytes[16] = {};
  bool filled = false;
#if defined(__linux__)
  filled = ::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bytes);
#elif defined(__APPLE__)
  ::arc4random_buf(bytes, sizeof bytes);
  filled = true;
#endif
  if (!filled) {
    // Uniqueness is all that matters here; time and pid give it when the
    // random source is not ready yet.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long long mix[2] = {static_cast<unsigned long long>(ts.tv_sec) * 1000000000ULL +
                                     static_cast<unsigned long long>(ts.tv_nsec),
                                 static_cast<unsigned long long>(::getpid())};
    std::memcpy(bytes, mix, sizeof bytes);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (size_t i = 0; i < sizeof bytes; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  return out;
}

std::expected<void, std::string> touch_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", path, errno_text(errno)));
  ::close(fd);
  return {};
}

}  // namespace vesk
