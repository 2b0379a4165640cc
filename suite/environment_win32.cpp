#include "suite/environment.h"

#include <windows.h>

#include <fmt/format.h>

#include "harness/win32_text.h"

// The Win32 environment block, not the C runtime's copy of it: children are
// started from the block (GetEnvironmentStringsW), so that is what the guard
// must change.
namespace suite {

using harness::win32::error_text;
using harness::win32::narrow;
using harness::win32::widen;

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);  // the size needed, with its terminator
  }
}

std::expected<void, std::string> set_environment_variable(std::string_view name,
                                                          std::string_view value) {
  if (!::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str())) {
    return std::unexpected(
        fmt::format("cannot set {} to {}: {}", name, value, error_text(::GetLastError())));
  }
  return {};
}

std::expected<void, std::string> remove_environment_variable(std::string_view name) {
  if (!::SetEnvironmentVariableW(widen(name).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return std::unexpected(fmt::format("cannot remove {}: {}", name, error_text(::GetLastError())));
  }
  return {};
}

}  // namespace suite
