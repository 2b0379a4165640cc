#pragma once

// The POSIX details of files, locks and randomness, so that the rest of vesk
// talks about what it wants done rather than about file descriptors.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vesk {

std::string errno_text(int err);

// "a/b" from "a" and "b"; an empty left side yields the right side.
std::string join_path(std::string_view dir, std::string_view name);

enum class ReadFailure {
  kNotFound,    // nothing at the path
  kNotAFile,    // a directory, a FIFO or similar
  kTooLarge,    // more than the caller's limit
  kUnreadable,  // permissions and other lasting errors
  kTransient,   // out of descriptors or memory, an I/O error: may pass on its own
};

struct ReadOptions {
  size_t limit = 64 * 1024;
  // Take a short read as the end of the file: one read call instead of two for
  // small files, at the price of seeing a truncated text on exotic inputs.
  // Only for files whose truncation merely makes them look malformed.
  bool stop_on_short_read = false;
};

// Reads a whole small file. Never blocks on a FIFO and never follows the read
// past `limit` bytes. `dirfd` may be AT_FDCWD.
std::expected<std::string, ReadFailure> read_small_file(int dirfd, const char* path,
                                                        ReadOptions options = {});

// Whether something at `dirfd`/`path` exists and is a regular file.
bool is_regular_file_at(int dirfd, const char* path);
bool is_directory(const std::string& path);

// Creates `path` and its missing ancestors; an existing directory is success.
std::expected<void, std::string> make_directories(const std::string& path);

// Replaces `dir`/`name` so that a crash at any instant leaves either the old
// or the new content, never a mix or nothing: a temporary file in the same
// directory is written, flushed to disk, renamed over the target, and then the
// directory itself is flushed so that the rename survives too. The temporary
// file is removed on every failure.
std::expected<void, std::string> replace_file_atomically(const std::string& dir,
                                                         const std::string& name,
                                                         std::string_view content);

// The prefix of the temporary names replace_file_atomically uses for `name`.
std::string temporary_name_prefix(std::string_view name);

// Removes the entries of `dir` whose names start with `prefix`: temporary
// files of a writer that was killed before it could rename or remove them.
// Only for prefixes no live writer can be using (the caller holds the lock
// every such writer takes); errors are ignored, as the files are harmless.
void remove_leftovers(const std::string& dir, std::string_view prefix);

// An exclusive advisory lock (flock) on a sidecar file, released on
// destruction. The lock file is never replaced, so every process locks the
// same inode.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  int fd_ = -1;
};

// Waits up to `timeout_ms` for the lock, then gives up with a message, so that
// a stuck holder can never hold up a caller without end.
std::expected<FileLock, std::string> lock_file_exclusive(const std::string& path, int timeout_ms);

// 32 lower-case hex digits from the system's random source.
std::string random_token();

// Creates an empty file if none is there; an existing one is left as it is.
std::expected<void, std::string> touch_file(const std::string& path);

}  // namespace vesk
