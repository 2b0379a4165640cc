// The harness's whole contact with the operating system, so that the rest of
// it is plain C++: system_posix.cpp and system_win32.cpp implement it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace harness::detail {

// The program's arguments as UTF-8: argv itself on POSIX; on Windows the
// UTF-16 command line, which argv would give in the ANSI code page.
std::vector<std::string> command_line_arguments(int argc, const char* const* argv);

// Readies standard output for the report and says whether it is a terminal
// that shows colours. On Windows a console is switched to UTF-8 output and
// to escape sequences.
bool prepare_stdout();

// Replaces the file at path atomically (temporary file in the same directory,
// then rename); the error names the path and the system's reason.
std::expected<void, std::string> write_file_atomically(const std::string& path,
                                                       std::string_view text);

// A file written from empty, one append at a time: --logfile's lines reach
// the file as the cases finish, so a run that is killed keeps its log so far.
class AppendFile {
 public:
  // Creates the file, or empties the one there.
  static std::expected<AppendFile, std::string> create(const std::string& path);
  std::expected<void, std::string> append(std::string_view text);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

 private:
  AppendFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void close();

  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE; -1: none
  std::string path_;
};

}  // namespace harness::detail
