// A child program for our tests of child runs, the same on every platform
// (there is no /bin/sh on Windows). Each argument is one step, run in order:
//   out=TEXT  err=TEXT    write TEXT to standard output / error
//   outhex=HEX            write the bytes HEX spells (any bytes, also those
//                         that no Windows command line can carry)
//   cat                   copy standard input to standard output
//   close-input           close standard input unread
//   env=NAME              write the variable's value, or "unset", then "|"
//   cwd  argv0  pid       write the working directory / argv[0] / process id
//   zeros-err=N           write N zero bytes to standard error
//   sleep=MS              sleep
//   holder=MS             start a detached copy that sleeps MS, then writes
//                         "late" to the standard output it shares with us
//   handle=N              write "open" when N (decimal) is a handle of this
//                         process other than its standard ones, else "closed"
//                         (Windows only)
//   pipes                 write the inode of each pipe open above the standard
//                         descriptors, each followed by a space (POSIX only)
//   exit=N                exit with code N at once
//   crash                 write through a null pointer
//   args                  write each further argument as <argument>, and stop
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "suite/driver/subprocess.h"
#include "suite/driver/text.h"
#include "suite/environment.h"
#include "suite/fixtures/files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "harness/win32_text.h"
#else
#include <sys/stat.h>
#endif

namespace {

// The arguments as UTF-8, byte for byte as the parent gave them, and
// standard streams that pass bytes through unchanged (the C runtime of
// Windows would turn "\n" into "\r\n" and argv into the ANSI code page).
std::vector<std::string> arguments(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(harness::win32::narrow_lossy(wide[i]));
  ::LocalFree(wide);
  return out;
#else
  return {argv, argv + argc};
#endif
}

void write(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

std::string open_pipes() {
  std::string inodes;
#if !defined(_WIN32)
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) inodes += std::to_string(st.st_ino) + " ";
  }
#endif
  return inodes;
}

int number(std::string_view text) {
  return std::atoi(std::string(text).c_str());
}

bool is_open_handle(std::string_view value) {
#if defined(_WIN32)
  const auto handle = reinterpret_cast<HANDLE>(std::stoull(std::string(value)));
  DWORD flags = 0;
  for (DWORD standard : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (::GetStdHandle(standard) == handle) return false;
  }
  return ::GetHandleInformation(handle, &flags) != 0;
#else
  (void)value;
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = arguments(argc, argv);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view step = args[i];
    const auto equals = step.find('=');
    const std::string_view verb = step.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? "" : step.substr(equals + 1);
    if (verb == "out") {
      write(stdout, value);
    } else if (verb == "outhex") {
      std::string bytes;
      for (std::size_t at = 0; at + 1 < value.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(std::string(value.substr(at, 2)), nullptr, 16));
      }
      write(stdout, bytes);
    } else if (verb == "err") {
      write(stderr, value);
    } else if (verb == "cat") {
      char buffer[65536];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
        write(stdout, std::string_view(buffer, got));
      }
    } else if (verb == "close-input") {
      std::fclose(stdin);
    } else if (verb == "env") {
      write(stdout, suite::environment_variable(value).value_or("unset") + "|");
    } else if (verb == "cwd") {
      write(stdout, suite::path_text(std::filesystem::current_path()));
    } else if (verb == "argv0") {
      write(stdout, args[0]);
    } else if (verb == "pid") {
      write(stdout, std::to_string(suite::current_process_id()));
    } else if (verb == "zeros-err") {
      write(stderr, std::string(static_cast<std::size_t>(number(value)), '\0'));
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(number(value)));
    } else if (verb == "holder") {
      auto self = suite::current_executable();
      if (!self) return 70;
      auto started =
          suite::start_detached({.program = *self,
                                 .arguments = {"sleep=" + std::string(value), "out=late"},
                                 .environment = suite::current_environment()});
      if (!started) {
        write(stderr, started.error());
        return 71;
      }
    } else if (verb == "pipes") {
      write(stdout, open_pipes());
    } else if (verb == "handle") {
      write(stdout, is_open_handle(value) ? "open" : "closed");
    } else if (verb == "exit") {
      return number(value);
    } else if (verb == "crash") {
      volatile int* volatile nowhere = nullptr;
      *nowhere = 1;
    } else if (verb == "args") {
      for (std::size_t j = i + 1; j < args.size(); ++j) write(stdout, "<" + args[j] + ">");
      return 0;
    } else {
      write(stderr, "unknown step: " + std::string(step) + "\n");
      return 64;
    }
  }
  return 0;
}
