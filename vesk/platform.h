#pragma once

// Files, locks, randomness and environment names, so that the rest of vesk
// talks about what it wants done rather than about descriptors or handles.
// platform_posix.cpp and platform_win32.cpp hold the two implementations,
// platform.cpp what is the same on both. Every path and text is UTF-8; the
// Windows side converts to UTF-16 at each call to the system.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// '/' everywhere; on Windows '\\' as well.
bool is_path_separator(char c);

// "a/b" from "a" and "b" (with the platform's own separator); an empty left
// side yields the right side.
std::string join_path(std::string_view dir, std::string_view name);

// Whether two environment variable names name the same variable: exactly
// equal on POSIX, equal without regard to letter case on Windows.
bool environment_names_equal(std::string_view a, std::string_view b);

enum class ReadFailure {
  kNotFound,    // nothing at the path
  kNotAFile,    // a directory, a FIFO or similar
  kLinkLoop,    // symbolic links that lead back to themselves: never a file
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

// Reads a whole small regular file: anything else (a FIFO, a device) is
// kNotAFile, unread. Never blocks on a FIFO and never follows the read past
// `limit` bytes. On Windows the file is opened with every sharing mode,
// so that reading never stands in the way of a writer's rename.
std::expected<std::string, ReadFailure> read_small_file(const std::string& path,
                                                        ReadOptions options = {});

bool is_directory(const std::string& path);

// True only when there is certainly nothing at `path` (a symbolic link, even
// a dangling one, is something).
bool nothing_at(const std::string& path);

// Whether this process may add, rename and remove entries of the directory
// `dir`, and whether it may open the existing file `path` for reading and
// writing. Asked of the system without writing anything, so that `status` can
// predict a write without making it; a false answer is certain, a true one
// may still meet a full disk.
bool may_change_directory(const std::string& dir);
bool may_write_file(const std::string& path);

// Whether a program may be started from `path` as far as its mode goes (an
// exec bit this process may use). Always true on Windows, which has no exec
// bits: there a program is what its name ends in.
bool has_exec_permission(const std::string& path);

// Removes a file; errors are ignored (the callers clean up after themselves).
void remove_file(const std::string& path);

// A directory listing whose entries' files are read by entry and file name,
// on POSIX relative to the directory's descriptor: no path joins per entry.
class DirectoryReader {
 public:
  // A reader that yields nothing when `path` cannot be listed.
  explicit DirectoryReader(const std::string& path);
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;
  ~DirectoryReader();

  // The next entry that may be a directory ("." and ".." never, plain files
  // where the listing tells them apart); none at the end. The view is valid
  // until the next call.
  std::optional<std::string_view> next_directory();
  std::expected<std::string, ReadFailure> read_file(std::string_view entry, std::string_view file,
                                                    ReadOptions options = {});
  bool is_regular_file(std::string_view entry, std::string_view file);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A file read from its start in chunks, for files too large to read whole.
// Never blocks on a FIFO.
class InputFile {
 public:
  // Check is_open(): a file that cannot be opened reads as empty.
  explicit InputFile(const std::string& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  bool is_open() const;
  // Bytes read into `buf`; 0 at the end of the file and on any error.
  size_t read(char* buf, size_t size);

 private:
  intptr_t handle_;
};

// Creates `path` and its missing ancestors; an existing directory is success.
std::expected<void, std::string> make_directories(const std::string& path);

// Why a write that was only asked about would fail, and where.
struct WriteRefusal {
  enum class Reason {
    kDenied,    // `at` refuses this user: a directory a new entry, a file its
                // opening (permissions, a read-only file system)
    kInTheWay,  // what stands at `at` is not what the write needs (a file or
                // a link where a directory must be, a directory for a file)
    kOther,     // anything else, as a path that cannot be reached
  };
  Reason reason = Reason::kOther;
  std::string at;       // for a relative name's directory: "."
  std::string message;  // the write's own error text
};

// The probes below answer as the write of the same name would, asked of the
// system without writing anything, so that `status` predicts what hook-idle
// will meet. Each walks the same steps as its write, every creation replaced
// by the question whether it may be made. A refusal is certain; a success may
// still meet a full disk.
//
// make_directories(path)
std::expected<void, WriteRefusal> probe_make_directories(const std::string& path);
// An open of `path` for reading and writing that creates a missing file, as
// lock_file_exclusive(path) makes (without its wait for other holders) and
// SQLite makes of a database and its journals
std::expected<void, WriteRefusal> probe_open_or_create(const std::string& path);
// replace_file_atomically(dir, name, ...)
std::expected<void, WriteRefusal> probe_replace_file(const std::string& dir,
                                                     const std::string& name);

// Replaces `dir`/`name` so that a crash at any instant leaves either the old
// or the new content, never a mix or nothing: a temporary file in the same
// directory is written, flushed to disk, renamed over the target, and the
// rename itself is made durable too. On Windows a rename that another process
// blocks by holding the target open is retried briefly. The temporary file is
// removed on every failure.
std::expected<void, std::string> replace_file_atomically(const std::string& dir,
                                                         const std::string& name,
                                                         std::string_view content);

// Moves the file `from` to `to` unless something is at `to` already: false
// then, and `from` stays. Nothing is ever replaced. The new name is durable
// once sync_directory(its directory) has returned.
std::expected<bool, std::string> install_without_replacing(const std::string& from,
                                                           const std::string& to);

// Flushes the directory's entries to disk (on Windows the rename's write
// through already has, so it does nothing there).
std::expected<void, std::string> sync_directory(const std::string& dir);

// The prefix of the temporary names replace_file_atomically uses for `name`.
std::string temporary_name_prefix(std::string_view name);

// Removes the entries of `dir` whose names start with `prefix`: temporary
// files of a writer that was killed before it could rename or remove them.
// Only for prefixes no live writer can be using (the caller holds the lock
// every such writer takes); errors are ignored, as the files are harmless.
void remove_leftovers(const std::string& dir, std::string_view prefix);

// An exclusive lock on a sidecar file (flock on POSIX, LockFileEx on
// Windows), released on destruction. The lock file is never replaced, so every
// process locks the same file.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  intptr_t handle_ = -1;  // a descriptor, or a HANDLE on Windows
};

// Waits up to `timeout_ms` for the lock, then gives up with a message, so that
// a stuck holder can never hold up a caller without end.
std::expected<FileLock, std::string> lock_file_exclusive(const std::string& path, int timeout_ms);

// 32 lower-case hex digits from the system's random source.
std::string random_token();

// Creates an empty file if none is there; an existing one is left as it is.
std::expected<void, std::string> touch_file(const std::string& path);

// Shared by the two implementations: `bytes` as lower-case hex digits; one
// pause of a polling loop, returning the next, longer one (up to 20 ms); and
// the lock's wait: `attempt` (true: taken, false: held elsewhere, or an
// error's text) is repeated with growing pauses until `timeout_ms` is spent.
std::string hex_text(const unsigned char* bytes, size_t size);
long pause_and_grow(long pause_us);
std::expected<void, std::string> poll_lock(
    const std::string& path, int timeout_ms,
    const std::function<std::expected<bool, std::string>()>& attempt);

}  // namespace vesk
