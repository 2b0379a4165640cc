#include <windows.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "harness/system.h"
#include "harness/win32_text.h"

namespace harness::detail {

namespace {

// The whole text, in writes of at most 1 MiB (WriteFile takes a DWORD), or
// false with the error left for GetLastError.
bool write_all(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!::WriteFile(file, text.data(), chunk, &written, nullptr)) return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::vector<std::string> command_line_arguments(int argc, const char* const* argv) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win32::narrow_lossy(words[i]));
  ::LocalFree(words);
  return arguments;
}

// The report is UTF-8, and colours are escape sequences: a console shows
// both once it is asked to.
bool prepare_stdout() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) return false;
  ::SetConsoleOutputCP(CP_UTF8);
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::expected<void, std::string> write_file_atomically(const std::string& path,
                                                       std::string_view text) {
  const auto failure = [&](std::string_view what) {
    return std::unexpected(
        fmt::format("cannot write {}: {}: {}", path, what, win32::error_text(::GetLastError())));
  };
  const std::filesystem::path target(win32::widen(path));
  std::random_device seed;
  std::filesystem::path name = L".";
  name += target.filename();
  name += win32::widen(fmt::format(".tmp.{:08x}", seed()));
  const std::filesystem::path temporary = target.parent_path() / name;
  const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure("creating a temporary file");
  const auto abandon = [&](std::string_view what) {
    auto error = failure(what);
    ::CloseHandle(file);
    ::DeleteFileW(temporary.c_str());
    return error;
  };
  if (!write_all(file, text)) return abandon("writing");
  if (!::FlushFileBuffers(file)) return abandon("flushing");
  if (!::CloseHandle(file)) {
    auto error = failure("closing");
    ::DeleteFileW(temporary.c_str());
    return error;
  }
  // A reader that holds the target open without FILE_SHARE_DELETE makes the
  // rename fail for as long as it does; give it a moment.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(temporary.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD error = ::GetLastError();
    if (attempt == 20 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto error = failure("renaming the temporary file");
  ::DeleteFileW(temporary.c_str());
  return error;
}

std::expected<AppendFile, std::string> AppendFile::create(const std::string& path) {
  const HANDLE file = ::CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", path, win32::error_text(::GetLastError())));
  }
  return AppendFile(reinterpret_cast<std::intptr_t>(file), path);
}

std::expected<void, std::string> AppendFile::append(std::string_view text) {
  if (!write_all(reinterpret_cast<HANDLE>(handle_), text)) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", path_, win32::error_text(::GetLastError())));
  }
  return {};
}

void AppendFile::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace harness::detail
