/*
 * Converts between UTF-8 and UTF-16 and turns system error codes into text. Each conversion calls
 * the system twice, first to learn the size and then to fill a string of that size. narrow and
 * narrow_lossy share to_utf8 and differ only in the flag that makes invalid input an error.
 */
#include "harness/win32_text.h"

#include <windows.h>

#include <fmt/format.h>

namespace harness::win32 {
namespace {

std::optional<std::string> to_utf8(std::wstring_view text, DWORD flags) {
  // The system call rejects a length of zero, which would look like a failed conversion.
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, text.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
  return out;
}

std::optional<std::string> narrow(std::wstring_view text) {
  return to_utf8(text, WC_ERR_INVALID_CHARS);
}

std::string narrow_lossy(std::wstring_view text) {
  return to_utf8(text, 0).value_or(std::string());
}

std::string error_text(unsigned long error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The view points into the system's buffer, so LocalFree must wait until narrow_lossy has copied
  // the text.
  std::wstring_view message(buffer, buffer == nullptr ? 0 : length);
  // Messages end in a full stop and a line break: "Access is denied.\r\n" for code 5 becomes
  // "Access is denied (os error 5)".
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  std::string text = message.empty() ? std::string("unknown error") : narrow_lossy(message);
  if (buffer != nullptr) ::LocalFree(buffer);
  return fmt::format("{} (os error {})", text, error);
}

}  // namespace harness::win32
