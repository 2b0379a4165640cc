// UTF-8 inside, UTF-16 at every Windows call: the conversions and the
// system's error texts, shared by the Windows files of the harness and of the
// suite (win32_text_win32.cpp; Windows builds only). Never the ...A functions,
// which use the machine's code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harness::win32 {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);
// None when the text is not well-formed UTF-16 (an unpaired surrogate).
std::optional<std::string> narrow(std::wstring_view text);
// Unpaired surrogates become U+FFFD.
std::string narrow_lossy(std::wstring_view text);
// A GetLastError() code as "description (os error N)".
std::string error_text(unsigned long error);

}  // namespace harness::win32
