#pragma once

// For the Windows files only: vesk keeps UTF-8 inside and speaks UTF-16 to
// the system; and an owned handle.

#include <windows.h>

#include <string>
#include <string_view>

namespace vesk {

// Closes the handle on scope exit.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// Invalid sequences become U+FFFD either way.
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The system's message for a GetLastError code, with the code itself.
std::string win32_error_text(unsigned long error);

}  // namespace vesk
