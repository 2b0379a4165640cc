#pragma once

// For the Windows files only: vesk keeps UTF-8 inside and speaks UTF-16 to
// the system.

#include <string>
#include <string_view>

namespace vesk {

// Invalid sequences become U+FFFD either way.
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The system's message for a GetLastError code, with the code itself.
std::string win32_error_text(unsigned long error);

}  // namespace vesk
