#include "vesk/host_io.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>

#include "vesk/win32_support.h"

namespace vesk {
namespace {

void write_all(HANDLE h, std::string_view text) {
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  while (!text.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!::WriteFile(h, text.data(), want, &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

bool lock_within(HANDLE h, std::chrono::milliseconds limit) {
  const auto give_up = Clock::now() + limit;
  for (;;) {
    OVERLAPPED at{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                     &at)) {
      return true;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION || Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Keeps the newest lines, about `keep` bytes of them, in place. Every writer
// holds the lock, so no one sees the file half-trimmed; a run killed half-way
// can leave a torn log, which is acceptable for a diagnosis aid (replacing a
// file that others hold open is not possible here without POSIX semantics).
void keep_newest(HANDLE h, LONGLONG size, size_t keep) {
  std::string tail(keep, '\0');
  LARGE_INTEGER from{};
  from.QuadPart = size - static_cast<LONGLONG>(keep);
  if (!::SetFilePointerEx(h, from, nullptr, FILE_BEGIN)) return;
  size_t got = 0;
  while (got < keep) {
    DWORD n = 0;
    if (!::ReadFile(h, tail.data() + got, static_cast<DWORD>(keep - got), &n, nullptr) || n == 0) {
      return;
    }
    got += n;
  }
  const size_t first_line = tail.find('\n');
  if (first_line == std::string::npos) return;
  tail.erase(0, first_line + 1);
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return;
  write_all(h, tail);
  ::SetEndOfFile(h);
}

}  // namespace

void ignore_broken_pipes() {}

bool stdin_is_terminal() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return in != INVALID_HANDLE_VALUE && in != nullptr && ::GetFileType(in) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(in, &mode);
}

StdinRead read_stdin(char* buf, size_t size, Clock::time_point deadline) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == INVALID_HANDLE_VALUE || in == nullptr) return {StdinRead::Status::kEnd, 0};
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
  if (::GetFileType(in) == FILE_TYPE_PIPE) {
    // An anonymous pipe cannot be waited on, so peek until something is
    // there; the pauses grow, so an idle writer costs little.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
        const DWORD err = ::GetLastError();
        return {err == ERROR_BROKEN_PIPE ? StdinRead::Status::kEnd : StdinRead::Status::kError, 0};
      }
      if (available > 0) {
        DWORD n = 0;
        if (!::ReadFile(in, buf, std::min(want, available), &n, nullptr)) {
          const DWORD err = ::GetLastError();
          return {err == ERROR_BROKEN_PIPE ? StdinRead::Status::kEnd : StdinRead::Status::kError,
                  0};
        }
        return {n == 0 ? StdinRead::Status::kEnd : StdinRead::Status::kData, n};
      }
      const auto now = Clock::now();
      if (now >= deadline) return {StdinRead::Status::kTimedOut, 0};
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  DWORD console_mode = 0;
  if (::GetFileType(in) == FILE_TYPE_CHAR && ::GetConsoleMode(in, &console_mode)) {
    // A console: wait for input with the deadline, then read what is there.
    // Other character devices, such as NUL, answer at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 ||
        ::WaitForSingleObject(in, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) {
      return {StdinRead::Status::kTimedOut, 0};
    }
  }
  // Files and devices answer at once.
  DWORD n = 0;
  if (!::ReadFile(in, buf, want, &n, nullptr)) {
    const DWORD err = ::GetLastError();
    return {err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF ? StdinRead::Status::kEnd
                                                                : StdinRead::Status::kError,
            0};
  }
  return {n == 0 ? StdinRead::Status::kEnd : StdinRead::Status::kData, n};
}

void write_standard_output(std::string_view text) {
  write_all(::GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void write_standard_error(std::string_view text) {
  write_all(::GetStdHandle(STD_ERROR_HANDLE), text);
}

long current_process_id() {
  return static_cast<long>(::GetCurrentProcessId());
}

void append_line_bounded(const std::string& path, std::string_view line, size_t cap_bytes) {
  Handle h(::CreateFileW(to_utf16(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return;
  if (!lock_within(h.get(), std::chrono::milliseconds(300))) return;
  LARGE_INTEGER size{};
  LARGE_INTEGER zero{};
  if (::SetFilePointerEx(h.get(), zero, &size, FILE_END)) {
    write_all(h.get(), line);
    size.QuadPart += static_cast<LONGLONG>(line.size());
    if (static_cast<unsigned long long>(size.QuadPart) > cap_bytes) {
      keep_newest(h.get(), size.QuadPart, cap_bytes / 2);
    }
  }
  OVERLAPPED at{};
  ::UnlockFileEx(h.get(), 0, MAXDWORD, MAXDWORD, &at);
}

}  // namespace vesk
