#include "vesk/console.h"

#include <windows.h>

#include <string>

#include "vesk/win32_text.h"

namespace vesk {
namespace {

void write_handle(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    // A console shows UTF-8 bytes in its own code page; give it UTF-16.
    const std::wstring wide = to_utf16(text);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

void write_standard_output(std::string_view text) {
  write_handle(STD_OUTPUT_HANDLE, text);
}

void write_standard_error(std::string_view text) {
  write_handle(STD_ERROR_HANDLE, text);
}

size_t read_standard_input(char* buf, size_t size) {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  DWORD n = 0;
  // A pipe whose writer has gone reports ERROR_BROKEN_PIPE: that is its end.
  if (!::ReadFile(handle, buf, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
}

void ignore_broken_pipes() {}

}  // namespace vesk
