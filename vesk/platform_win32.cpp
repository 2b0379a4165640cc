#include "vesk/platform.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk/win32_support.h"

namespace vesk {
namespace {

// Every file vesk opens, it opens with all three sharing modes: another
// process may read, write, rename or delete it meanwhile, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A rename over a file that someone holds open without FILE_SHARE_DELETE fails
// until they close it; this long at most is spent retrying.
constexpr long kReplaceRetryUs = 1000 * 1000;

// The default argument is evaluated anew at each call, so error_text() reports the calling
// thread's last error at that point. Code that makes other system calls first has to save the
// error and pass it.
std::string error_text(DWORD error = ::GetLastError()) {
  return win32_error_text(error);
}

// Gives INVALID_FILE_ATTRIBUTES on failure, with the reason left in GetLastError for nothing_at to
// read. For a symbolic link these are the attributes of the link, not of its target, so a dangling
// one is still seen.
DWORD attributes_of(const std::string& path) {
  return ::GetFileAttributesW(to_utf16(path).c_str());
}

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    // In UTF-8 every byte of a character outside ASCII has the top bit set, so one test per byte
    // is enough.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Does not depend on the C locale, as toupper would.
char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS; the call fails with
// ERROR_ACCESS_DENIED, which classify_open_error looks into.
HANDLE open_for_reading(const std::string& path) {
  return ::CreateFileW(to_utf16(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

ReadFailure classify_open_error(DWORD error, const std::string& path) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
      return ReadFailure::kNotFound;
    case ERROR_ACCESS_DENIED:
      // What CreateFileW says of a directory, too.
      return is_directory(path) ? ReadFailure::kNotAFile : ReadFailure::kUnreadable;
    case ERROR_CANT_RESOLVE_FILENAME:
      // What a cycle of symbolic links or junctions gives.
      return ReadFailure::kLinkLoop;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ReadFailure::kTransient;
    default:
      return ReadFailure::kUnreadable;
  }
}

bool write_all(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    // WriteFile counts in a DWORD, so large data goes out in pieces of at most 256 MiB: 600 MiB as
    // 256, 256 and 88. A call that succeeds but writes nothing counts as failure, or the loop
    // would never end.
    const DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(handle, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

// ERROR_ACCESS_DENIED is ambiguous: a move gives it for a target held open but also for a lasting
// refusal. The retry in replace_file_atomically therefore spends its full time on a lasting one
// before reporting it.
bool is_held_open_error(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

bool environment_names_equal(std::string_view a, std::string_view b) {
  // Names in plain ASCII are compared in place, without converting either: "Path" and "PATH" both
  // fold to "PATH". A single byte outside ASCII in either name sends both to the system's
  // comparison.
  if (is_ascii(a) && is_ascii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
  }
  // The system's own ordinal, case-blind comparison, as it matches names.
  const std::wstring wa = to_utf16(a);
  const std::wstring wb = to_utf16(b);
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

std::expected<std::string, ReadFailure> read_small_file(const std::string& path,
                                                        ReadOptions options) {
  Handle file(open_for_reading(path));
  if (!file.valid()) return std::unexpected(classify_open_error(::GetLastError(), path));
  // A pipe or a device could block the read.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(ReadFailure::kNotAFile);
  std::string out;
  char buf[8192];
  while (true) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      return std::unexpected(error == ERROR_LOCK_VIOLATION || error == ERROR_NOT_ENOUGH_MEMORY ||
                                     error == ERROR_NO_SYSTEM_RESOURCES
                                 ? ReadFailure::kTransient
                                 : ReadFailure::kUnreadable);
    }
    // A synchronous read that succeeds with no bytes is the end of the file.
    if (n == 0) break;
    // Tested before the append, so the text never grows past the limit. With a limit of 100, a
    // first read of 100 bytes passes and one of 101 fails.
    if (out.size() + n > options.limit) return std::unexpected(ReadFailure::kTooLarge);
    out.append(buf, n);
    if (options.stop_on_short_read && n < sizeof buf) break;
  }
  return out;
}

bool is_directory(const std::string& path) {
  const DWORD attributes = attributes_of(path);
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it has to be ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool nothing_at(const std::string& path) {
  if (attributes_of(path) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = ::GetLastError();
  // A missing parent directory counts as well, since nothing can lie below it. Any other error,
  // such as a refused access, leaves the question open and gives false.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Opening a handle with the wanted rights is the system's own access check
// against the ACL and the read-only attribute, and writes nothing. Adding a
// file is what the temporary file of a replacement needs; replacing the
// target is then judged by the target's own DELETE right, which the "Modify"
// grant carries without FILE_DELETE_CHILD, so that right is not asked for.
namespace {

// The check's own error, so that a probe reports what the write would meet (a
// sharing violation is not a denial).
DWORD open_error(const std::string& path, DWORD access, DWORD flags) {
  Handle handle(::CreateFileW(to_utf16(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                              flags, nullptr));
  return handle.valid() ? ERROR_SUCCESS : ::GetLastError();
}

// FILE_ADD_FILE for a file's new entry, FILE_ADD_SUBDIRECTORY for a directory's.
DWORD directory_entry_error(const std::string& dir, DWORD access = FILE_ADD_FILE) {
  return open_error(dir, access, FILE_FLAG_BACKUP_SEMANTICS);
}

DWORD file_write_error(const std::string& path) {
  return open_error(path, GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

bool may_change_directory(const std::string& dir) {
  return directory_entry_error(dir) == ERROR_SUCCESS;
}

bool may_write_file(const std::string& path) {
  return file_write_error(path) == ERROR_SUCCESS;
}

bool has_exec_permission(const std::string&) {
  return true;
}

void remove_file(const std::string& path) {
  ::DeleteFileW(to_utf16(path).c_str());
}

// Opening a search delivers its first entry together with the handle, so `pending` keeps
// next_directory from stepping past it. `name` owns the UTF-8 text behind the view that
// next_directory returns. `dir` is kept because lookups here go by full path.
struct DirectoryReader::State {
  std::string dir;
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;  // `data` holds an entry not yet handed out
  std::string name;
};

DirectoryReader::DirectoryReader(const std::string& path) : state_(std::make_unique<State>()) {
  state_->dir = path;
  // FindExInfoBasic leaves out the short 8.3 names, which nothing here reads.
  state_->find = ::FindFirstFileExW(to_utf16(join_path(path, "*")).c_str(), FindExInfoBasic,
                                    &state_->data, FindExSearchNameMatch, nullptr, 0);
  state_->pending = state_->find != INVALID_HANDLE_VALUE;
}

DirectoryReader::~DirectoryReader() {
  if (state_->find != INVALID_HANDLE_VALUE) ::FindClose(state_->find);
}

std::optional<std::string_view> DirectoryReader::next_directory() {
  while (state_->find != INVALID_HANDLE_VALUE) {
    // The first pass uses the entry the constructor fetched, each later one fetches its own. A
    // failure of FindNextFileW ends the listing whatever its reason.
    if (!state_->pending && !::FindNextFileW(state_->find, &state_->data)) return std::nullopt;
    state_->pending = false;
    const std::wstring_view name = state_->data.cFileName;
    if (name == L"." || name == L"..") continue;
    // Links to directories and junctions carry the directory attribute themselves, so they are
    // handed out too.
    if ((state_->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    // Stored in the state so that the view outlives this call; the next entry handed out
    // overwrites it.
    state_->name = to_utf8(name);
    return state_->name;
  }
  return std::nullopt;
}

std::expected<std::string, ReadFailure> DirectoryReader::read_file(std::string_view entry,
                                                                   std::string_view file,
                                                                   ReadOptions options) {
  // Goes by path alone and does not look at `find`, so a listing that failed to open does not stop
  // the read; the file's own open then decides.
  return read_small_file(join_path(join_path(state_->dir, entry), file), options);
}

bool DirectoryReader::is_regular_file(std::string_view entry, std::string_view file) {
  const DWORD attributes = attributes_of(join_path(join_path(state_->dir, entry), file));
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

InputFile::InputFile(const std::string& path)
    : handle_(reinterpret_cast<intptr_t>(open_for_reading(path))) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // A pipe or a device could block the read: only files on disk are read.
  if (h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    // Marks the file as not open, so that read() returns 0 and the destructor does not close the
    // handle again.
    handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  }
}

InputFile::~InputFile() {
  if (is_open()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InputFile::is_open() const {
  return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE;
}

size_t InputFile::read(char* buf, size_t size) {
  if (!is_open()) return 0;
  DWORD n = 0;
  // ReadFile counts in a DWORD, so a request above 256 MiB is cut to that. The caller then gets
  // fewer bytes than asked for, which is not the end of the file.
  const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buf, chunk, &n, nullptr)) return 0;
  return n;
}

namespace {

// Makes one directory of make_directories' walk, or for a probe judges
// whether it could be made: ERROR_SUCCESS when `path` is (or would be) a
// directory afterwards, or the error of its creation.
using MakeOne = std::function<DWORD(const std::string& path)>;

size_t last_separator(const std::string& path) {
  return path.find_last_of("/\\", path.size() > 1 ? path.size() - 2 : 0);
}

std::expected<void, std::string> make_directories_with(const std::string& path,
                                                       const MakeOne& make_one) {
  if (path.empty()) return std::unexpected(std::string("empty directory path"));
  DWORD error = make_one(path);
  if (error == ERROR_SUCCESS) return {};
  if (error == ERROR_PATH_NOT_FOUND) {
    const size_t slash = last_separator(path);
    if (slash != std::string::npos && slash > 0) {
      if (auto parent = make_directories_with(path.substr(0, slash), make_one); !parent) {
        return parent;
      }
    }
    error = make_one(path);
    if (error == ERROR_SUCCESS) return {};
  }
  return std::unexpected(fmt::format("cannot create directory {}: {}", path, error_text(error)));
}

// The directory that holds the entry `path`; "." for a relative name without
// a separator.
std::string directory_of(const std::string& path) {
  const size_t slash = last_separator(path);
  if (slash == std::string::npos) return ".";
  std::string dir = path.substr(0, slash == 0 ? 1 : slash);
  // "C:" alone names the drive's working directory; its root is "C:\".
  if (dir.size() == 2 && dir[1] == ':') dir.push_back(path[slash]);
  return dir;
}

WriteRefusal refusal(DWORD error, const std::string& at, std::string message) {
  using Reason = WriteRefusal::Reason;
  const Reason reason =
      error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? Reason::kDenied
      : error == ERROR_ALREADY_EXISTS || error == ERROR_DIRECTORY  ? Reason::kInTheWay
                                                                   : Reason::kOther;
  return {reason, at, std::move(message)};
}

}  // namespace

std::expected<void, std::string> make_directories(const std::string& path) {
  return make_directories_with(path, [](const std::string& dir) -> DWORD {
    if (::CreateDirectoryW(to_utf16(dir).c_str(), nullptr)) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    // A drive root such as "C:\" cannot be created but exists.
    return is_directory(dir) ? ERROR_SUCCESS : error;
  });
}

std::expected<void, WriteRefusal> probe_make_directories(const std::string& path) {
  // The directories the walk would have made by now, which the system cannot know of.
  std::vector<std::string> made;
  DWORD last_error = ERROR_SUCCESS;
  std::string last_at;
  const auto judged = make_directories_with(path, [&](const std::string& dir) -> DWORD {
    const auto judge = [&]() -> DWORD {
      if (std::find(made.begin(), made.end(), dir) != made.end()) return ERROR_SUCCESS;
      last_at = dir;
      if (is_directory(dir)) return ERROR_SUCCESS;
      if (!nothing_at(dir)) return ERROR_ALREADY_EXISTS;
      const std::string parent = directory_of(dir);
      if (std::find(made.begin(), made.end(), parent) == made.end()) {
        if (!is_directory(parent)) return ERROR_PATH_NOT_FOUND;
        last_at = parent;
        if (const DWORD error = directory_entry_error(parent, FILE_ADD_SUBDIRECTORY);
            error != ERROR_SUCCESS) {
          return error;
        }
      }
      made.push_back(dir);
      return ERROR_SUCCESS;
    };
    last_error = judge();
    return last_error;
  });
  if (!judged) return std::unexpected(refusal(last_error, last_at, judged.error()));
  return {};
}

std::expected<void, WriteRefusal> probe_open_or_create(const std::string& path) {
  // OPEN_ALWAYS for reading and writing: a file this user may read and write,
  // or a new entry in its directory.
  DWORD error = ERROR_SUCCESS;
  std::string at = path;
  if (is_directory(path)) {
    error = ERROR_DIRECTORY;
  } else if (!nothing_at(path)) {
    error = file_write_error(path);
  } else {
    at = directory_of(path);
    error = is_directory(at) ? directory_entry_error(at) : ERROR_PATH_NOT_FOUND;
  }
  if (error == ERROR_SUCCESS) return {};
  return std::unexpected(
      refusal(error, at, fmt::format("cannot open {}: {}", path, error_text(error))));
}

std::expected<void, WriteRefusal> probe_replace_file(const std::string& dir,
                                                     const std::string& name) {
  // A temporary file in `dir`, moved over `name`.
  if (const DWORD error = directory_entry_error(dir); error != ERROR_SUCCESS) {
    return std::unexpected(
        refusal(error, dir,
                fmt::format("cannot create {}: {}", join_path(dir, temporary_name_prefix(name)),
                            error_text(error))));
  }
  const std::string target = join_path(dir, name);
  if (is_directory(target)) {
    return std::unexpected(
        refusal(ERROR_DIRECTORY, target,
                fmt::format("cannot replace {}: {}", target, error_text(ERROR_DIRECTORY))));
  }
  return {};
}

void remove_leftovers(const std::string& dir, std::string_view prefix) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = to_utf16(join_path(dir, std::string(prefix) + "*"));
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
  // No matching entry and a directory that cannot be listed both end here.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // The pattern also matches short 8.3 names; only the long name counts.
    const std::string name = to_utf8(data.cFileName);
    // The search ignores letter case as well, while starts_with does not, so an entry spelt with
    // other capitals stays. DeleteFileW refuses directories.
    if (name.starts_with(prefix)) ::DeleteFileW(to_utf16(join_path(dir, name)).c_str());
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}

std::expected<void, std::string> replace_file_atomically(const std::string& dir,
                                                         const std::string& name,
                                                         std::string_view content) {
  const std::string target = join_path(dir, name);
  const std::string tmp =
      join_path(dir, temporary_name_prefix(name) + random_token().substr(0, 12));
  const std::wstring wide_tmp = to_utf16(tmp);
  // Share mode 0, unlike the other opens here: no one else can open the file while it is half
  // written. CREATE_NEW fails if the name is already taken.
  Handle file(::CreateFileW(wide_tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(fmt::format("cannot create {}: {}", tmp, error_text()));
  auto fail = [&](std::string_view what) -> std::expected<void, std::string> {
    // Saved first, as DeleteFileW may set an error of its own.
    const DWORD error = ::GetLastError();
    ::DeleteFileW(wide_tmp.c_str());
    return std::unexpected(fmt::format("{} {}: {}", what, target, error_text(error)));
  };
  if (!write_all(file.get(), content)) return fail("cannot write");
  // Comes before the move, so that the target's name never leads to content that has not reached
  // the disk.
  if (!::FlushFileBuffers(file.get())) return fail("cannot flush");
  // The move needs the file closed: this handle shares nothing and would block it. release() keeps
  // `file` from closing the handle a second time.
  if (!::CloseHandle(file.release())) return fail("cannot close");
  // Write-through: the call returns once the rename is on the disk too.
  const std::wstring wide_target = to_utf16(target);
  long waited_us = 0;
  long pause_us = 1000;
  while (!::MoveFileExW(wide_tmp.c_str(), wide_target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Only errors that a closing handle could cure are retried, with pauses of 1, 2, 4 ms and so
    // on until they add up to a second. Anything else fails at once.
    if (!is_held_open_error(::GetLastError()) || waited_us >= kReplaceRetryUs) {
      return fail("cannot replace");
    }
    waited_us += pause_us;
    pause_us = pause_and_grow(pause_us);
  }
  return {};
}

std::expected<bool, std::string> install_without_replacing(const std::string& from,
                                                           const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (::MoveFileExW(to_utf16(from).c_str(), to_utf16(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  // Either code means that `to` is taken, and `from` is then untouched. A move to another volume
  // ends as an error instead, because MOVEFILE_COPY_ALLOWED is not given.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  return std::unexpected(error_text(error));
}

std::expected<void, std::string> sync_directory(const std::string&) {
  return {};
}

FileLock::~FileLock() {
  // A default or moved-from lock holds -1 and has nothing to release. Otherwise the range unlocked
  // below has to match the one lock_file_exclusive locked: one byte at offset 0.
  if (handle_ == -1) return;
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // Closing would release the lock too, but only "eventually".
  OVERLAPPED at{};
  ::UnlockFileEx(h, 0, 1, 0, &at);
  ::CloseHandle(h);
}

std::expected<FileLock, std::string> lock_file_exclusive(const std::string& path, int timeout_ms) {
  // Shared with everyone on purpose: other processes must be able to open the file to try for the
  // lock. The byte lock keeps them apart, not the open. OPEN_ALWAYS creates the file when it is
  // missing.
  Handle file(::CreateFileW(to_utf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return std::unexpected(fmt::format("cannot open lock file {}: {}", path, error_text()));
  }
  auto locked = poll_lock(path, timeout_ms, [&]() -> std::expected<bool, std::string> {
    OVERLAPPED at{};  // the first byte of the file
    // A range past the end of a file can be locked, so the lock file may stay empty.
    if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at)) {
      return true;
    }
    const DWORD error = ::GetLastError();
    // Held by someone else: poll_lock pauses and tries again. Any other error ends the wait at
    // once.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
    return std::unexpected(error_text(error));
  });
  if (!locked) return std::unexpected(std::move(locked.error()));
  // The handle moves into the FileLock, which unlocks and closes it; closing it here would give up
  // the lock.
  return FileLock(reinterpret_cast<intptr_t>(file.release()));
}

std::string random_token() {
  unsigned char bytes[16] = {};
  // With BCRYPT_USE_SYSTEM_PREFERRED_RNG the algorithm handle has to be null.
  if (!BCRYPT_SUCCESS(
          ::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // Uniqueness is all that matters here; time and process id give it.
    const unsigned long long mix[2] = {
        ::GetTickCount64() ^ static_cast<unsigned long long>(::GetCurrentThreadId()),
        static_cast<unsigned long long>(::GetCurrentProcessId())};
    // The two 8-byte values fill the 16 bytes exactly.
    std::memcpy(bytes, mix, sizeof bytes);
  }
  return hex_text(bytes, sizeof bytes);
}

std::expected<void, std::string> touch_file(const std::string& path) {
  Handle file(::CreateFileW(to_utf16(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  // Only the handle tells success: for a file that was already there, OPEN_ALWAYS succeeds and
  // still sets ERROR_ALREADY_EXISTS. Existing content is kept, as nothing is truncated.
  if (!file.valid())
    return std::unexpected(fmt::format("cannot create {}: {}", path, error_text()));
  return {};
}

}  // namespace vesk
