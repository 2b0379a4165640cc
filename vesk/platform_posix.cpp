#include "vesk/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renamex_np on macOS
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk/posix_support.h"

#if defined(__linux__) || defined(__APPLE__)
#include <sys/random.h>
#endif

namespace vesk {
namespace {

ReadFailure classify_open_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ReadFailure::kNotFound;
    case EISDIR:
    case ENXIO:       // a socket, on Linux
    case EOPNOTSUPP:  // a socket, on macOS
      return ReadFailure::kNotAFile;
    case ELOOP:
      return ReadFailure::kLinkLoop;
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

// write() may take only part of the data, so the loop drops what was taken and goes on: of 10
// bytes with 6 taken, the last 4 go out in the next call. Empty data succeeds without a call.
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
// metadata has to reach the disk anyway. Where F_FULLFSYNC exists (macOS),
// fsync leaves the data in the drive's cache and only F_FULLFSYNC flushes it;
// a file system that refuses F_FULLFSYNC gets the plain fsync.
int flush_file(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

std::string errno_text(int err) {
  return std::strerror(err);
}

// Reads a whole small file at `dirfd`/`path`; `dirfd` may be AT_FDCWD.
std::expected<std::string, ReadFailure> read_small_file_at(int dirfd, const char* path,
                                                           ReadOptions options) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int raw = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) return std::unexpected(classify_open_error(errno));
  Fd fd(raw);
  // A FIFO opened without a writer reads as empty, and a device reads
  // anything: neither is a file's content.
  if (struct stat st{}; ::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return std::unexpected(ReadFailure::kNotAFile);
  }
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

// A directory's entries reach the disk with fdatasync where there is one;
// Apple systems have fsync only, and as for files, F_FULLFSYNC first.
int flush_directory_fd(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
#if defined(__APPLE__)
  return ::fsync(fd);
#else
  return ::fdatasync(fd);
#endif
}

}  // namespace

bool is_path_separator(char c) {
  return c == '/';
}

bool environment_names_equal(std::string_view a, std::string_view b) {
  return a == b;
}

std::expected<std::string, ReadFailure> read_small_file(const std::string& path,
                                                        ReadOptions options) {
  return read_small_file_at(AT_FDCWD, path.c_str(), options);
}

// stat follows symbolic links, so a link to a directory counts. Any error reads as no.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool nothing_at(const std::string& path) {
  struct stat st {};
  // Only ENOENT is proof of absence. Another failure, such as EACCES on a parent directory, leaves
  // the question open and gives false.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

void remove_file(const std::string& path) {
  ::unlink(path.c_str());
}

// The listing's descriptor is also the base for the lookups of read_file and is_regular_file.
// `listing` stays null when the directory could not be opened, so each method tests it before use.
struct DirectoryReader::State {
  DIR* listing = nullptr;
  std::string rel;  // "entry/file", reused for every lookup
};

DirectoryReader::DirectoryReader(const std::string& path) : state_(std::make_unique<State>()) {
  state_->listing = ::opendir(path.c_str());
  state_->rel.reserve(256);
}

DirectoryReader::~DirectoryReader() {
  if (state_->listing != nullptr) ::closedir(state_->listing);
}

// The view points into the entry readdir returned, which the next readdir may overwrite; the
// lookups in between use `rel` and leave it alone. Links and entries of unknown type are passed
// on, since either may be a directory, so the caller must be ready for a name that is not one. A
// read error ends the listing like its real end.
std::optional<std::string_view> DirectoryReader::next_directory() {
  if (state_->listing == nullptr) return std::nullopt;
  while (const dirent* entry = ::readdir(state_->listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
#if defined(DT_DIR)
    // Plain files beside the directories cost nothing more than this test.
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
      continue;
    }
#endif
    return name;
  }
  return std::nullopt;
}

namespace {

// Builds "entry/file" in `rel` and returns a pointer into it, which holds only until the next
// lookup rewrites the string.
const char* relative_path(std::string& rel, std::string_view entry, std::string_view file) {
  rel.assign(entry);
  rel.push_back('/');
  rel.append(file);
  return rel.c_str();
}

}  // namespace

std::expected<std::string, ReadFailure> DirectoryReader::read_file(std::string_view entry,
                                                                   std::string_view file,
                                                                   ReadOptions options) {
  if (state_->listing == nullptr) return std::unexpected(ReadFailure::kNotFound);
  // Resolved from the open directory, so the lookup still finds the same one if its path is
  // renamed meanwhile.
  return read_small_file_at(::dirfd(state_->listing), relative_path(state_->rel, entry, file),
                            options);
}

bool DirectoryReader::is_regular_file(std::string_view entry, std::string_view file) {
  if (state_->listing == nullptr) return false;
  struct stat st {};
  // The flag 0 follows links: a link to a regular file counts as one.
  return ::fstatat(::dirfd(state_->listing), relative_path(state_->rel, entry, file), &st, 0) ==
             0 &&
         S_ISREG(st.st_mode);
}

// A directory can be opened this way as well: is_open() is then true and read() returns 0.
InputFile::InputFile(const std::string& path)
    : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::is_open() const {
  return handle_ >= 0;
}

// One call may return fewer bytes than asked for before the end, so callers go on until 0.
size_t InputFile::read(char* buf, size_t size) {
  if (handle_ < 0) return 0;
  while (true) {
    const ssize_t n = ::read(static_cast<int>(handle_), buf, size);
    if (n < 0 && errno == EINTR) continue;
    // End, a directory, a FIFO without data, or an I/O error.
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

namespace {

// Makes one directory of make_directories' walk, or for a probe judges
// whether it could be made: 0 when `path` is (or would be) a directory
// afterwards, or the errno value of its mkdir.
using MakeOne = std::function<int(const std::string& path)>;

// The directory that holds the entry `path`: "/" for a name in the root, "."
// for a relative name without a separator.
std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::expected<void, std::string> make_directories_with(const std::string& path,
                                                       const MakeOne& make_one) {
  if (path.empty()) return std::unexpected(std::string("empty directory path"));
  int err = make_one(path);
  if (err == 0) return {};
  if (err == ENOENT) {
    const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0) {
      if (auto parent = make_directories_with(path.substr(0, slash), make_one); !parent) {
        return parent;
      }
    }
    err = make_one(path);
    if (err == 0) return {};
  }
  return std::unexpected(fmt::format("cannot create directory {}: {}", path, errno_text(err)));
}

// 0 when this process may open `path` with `mode`, or the errno value of the
// refusal. Asked with the effective ids, as an open or a rename is judged;
// plain access() where the kernel or a sandbox refuses the newer call.
int access_error(const std::string& path, int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL && errno != EPERM) return errno;
  return ::access(path.c_str(), mode) == 0 ? 0 : errno;
}

// How a probe's refusal of `at` is told, from the errno value the write would meet.
WriteRefusal refusal(int err, const std::string& at, std::string message) {
  using Reason = WriteRefusal::Reason;
  const Reason reason = err == EACCES || err == EPERM || err == EROFS ? Reason::kDenied
                        : err == EEXIST || err == EISDIR || err == ENOTDIR || err == ELOOP
                            ? Reason::kInTheWay
                            : Reason::kOther;
  return {reason, at, std::move(message)};
}

}  // namespace

bool may_change_directory(const std::string& dir) {
  return access_error(dir, W_OK | X_OK) == 0;
}

bool may_write_file(const std::string& path) {
  return access_error(path, R_OK | W_OK) == 0;
}

bool has_exec_permission(const std::string& path) {
  return access_error(path, X_OK) == 0;
}

std::expected<void, std::string> make_directories(const std::string& path) {
  return make_directories_with(path, [](const std::string& dir) {
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    const int err = errno;
    return err == EEXIST && is_directory(dir) ? 0 : err;
  });
}

std::expected<void, WriteRefusal> probe_make_directories(const std::string& path) {
  // The directories the walk would have made by now, which the system cannot know of.
  std::vector<std::string> made;
  int last_err = 0;
  std::string last_at;
  const auto judged = make_directories_with(path, [&](const std::string& dir) {
    const auto judge = [&]() -> int {
      if (std::find(made.begin(), made.end(), dir) != made.end()) return 0;
      struct stat st {};
      last_at = dir;
      // mkdir fails on anything at the name, a dangling link too.
      if (::lstat(dir.c_str(), &st) == 0) return is_directory(dir) ? 0 : EEXIST;
      const int err = errno;
      const std::string parent = directory_of(dir);
      if (err != ENOENT) {
        // A directory above that may not be searched refuses the lookup itself.
        if (err == EACCES) last_at = parent;
        return err;
      }
      if (std::find(made.begin(), made.end(), parent) == made.end()) {
        if (!is_directory(parent)) return ENOENT;
        last_at = parent;
        if (const int denied = access_error(parent, W_OK | X_OK); denied != 0) return denied;
      }
      made.push_back(dir);
      return 0;
    };
    last_err = judge();
    return last_err;
  });
  if (!judged) return std::unexpected(refusal(last_err, last_at, judged.error()));
  return {};
}

std::expected<void, WriteRefusal> probe_open_or_create(const std::string& path) {
  // O_RDWR | O_CREAT: a file this user may read and write, or a new entry in
  // its directory.
  struct stat st {};
  int err = 0;
  std::string at = path;
  if (::stat(path.c_str(), &st) == 0) {
    err = S_ISDIR(st.st_mode) ? EISDIR : access_error(path, R_OK | W_OK);
  } else if (errno != ENOENT) {
    err = errno;
  } else {
    at = directory_of(path);
    err = access_error(at, W_OK | X_OK);
  }
  if (err == 0) return {};
  return std::unexpected(
      refusal(err, at, fmt::format("cannot open {}: {}", path, errno_text(err))));
}

std::expected<void, WriteRefusal> probe_replace_file(const std::string& dir,
                                                     const std::string& name) {
  // A temporary file in `dir`, renamed over `name`.
  if (const int err = access_error(dir, W_OK | X_OK); err != 0) {
    return std::unexpected(
        refusal(err, dir,
                fmt::format("cannot create {}: {}", join_path(dir, temporary_name_prefix(name)),
                            errno_text(err))));
  }
  const std::string target = join_path(dir, name);
  if (is_directory(target)) {
    return std::unexpected(
        refusal(EISDIR, target, fmt::format("cannot replace {}: {}", target, errno_text(EISDIR))));
  }
  return {};
}

void remove_leftovers(const std::string& dir, std::string_view prefix) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const int fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    // With flag 0 unlinkat does not remove directories, so one whose name has the prefix stays.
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
  if (flush_file(dirfd.get()) != 0) {
    return std::unexpected(fmt::format("cannot flush directory {}: {}", dir, errno_text(errno)));
  }
  return {};
}

std::expected<bool, std::string> install_without_replacing(const std::string& from,
                                                           const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno_text(errno));
#endif
#ifdef RENAME_EXCL
  // macOS: link() fails on exFAT and network mounts, renamex_np does not.
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != ENOTSUP && errno != EINVAL) return std::unexpected(errno_text(errno));
#endif
  // link() never replaces either; the temporary name goes afterwards.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(errno_text(errno));
  }
  ::unlink(from.c_str());
  return true;
}

std::expected<void, std::string> sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && flush_directory_fd(fd) == 0;
  // Read before close() can change it; it belongs to the open or the flush, whichever failed.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!synced) return std::unexpected(errno_text(err));
  return {};
}

FileLock::~FileLock() {
  // Closing the descriptor releases the flock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<FileLock, std::string> lock_file_exclusive(const std::string& path, int timeout_ms) {
  // O_CLOEXEC matters for the lock itself: a program started by exec would otherwise inherit the
  // descriptor and keep the lock held after this process lets go.
  const int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (raw < 0) {
    return std::unexpected(fmt::format("cannot open lock file {}: {}", path, errno_text(errno)));
  }
  Fd fd(raw);
  auto locked = poll_lock(path, timeout_ms, [&]() -> std::expected<bool, std::string> {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
    // A signal just counts as a failed attempt, and poll_lock tries again.
    if (errno == EWOULDBLOCK || errno == EINTR) return false;
    return std::unexpected(errno_text(errno));
  });
  if (!locked) return std::unexpected(std::move(locked.error()));
  // The descriptor moves into the FileLock; closing it here would drop the lock on return.
  return FileLock(fd.release());
}

std::string random_token() {
  unsigned char bytes[16] = {};
#if defined(__linux__)
  // Never waits for the pool at early boot: the hook must stay quick.
  const bool filled =
      ::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bytes);
#else
  const bool filled = ::getentropy(bytes, sizeof bytes) == 0;
#endif
  if (!filled) {
    // Uniqueness is all that matters here; time and pid give it when the
    // random source is not ready yet.
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long long mix[2] = {static_cast<unsigned long long>(ts.tv_sec) * 1000000000ULL +
                                     static_cast<unsigned long long>(ts.tv_nsec),
                                 static_cast<unsigned long long>(::getpid())};
    // The two 8-byte values fill the 16 bytes exactly.
    std::memcpy(bytes, mix, sizeof bytes);
  }
  return hex_text(bytes, sizeof bytes);
}

std::expected<void, std::string> touch_file(const std::string& path) {
  // Without O_TRUNC existing content stays, and as nothing is written, so does the file's
  // modification time. O_NONBLOCK makes a FIFO without a reader fail instead of waiting.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", path, errno_text(errno)));
  ::close(fd);
  return {};
}

}  // namespace vesk
