// What every case body stands on: the frame (lock, sandbox home, guard,
// released in reverse order), the payloads, and the run of the Stop hook.
#pragma once

#include <algorithm>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "harness/harness.h"
#include "suite/driver/text.h"
#include "suite/driver/tool_command.h"
#include "suite/env_guard.h"
#include "suite/env_lock.h"
#include "suite/fixtures/sandbox.h"

namespace suite::cases {

inline constexpr std::string_view PACKAGE_VERSION = "1.10.10";
inline constexpr std::string_view SESSION_PAYLOAD = R"({"session_id":"test-session"})";
inline constexpr std::string_view ACTIVE_HOOK_PAYLOAD =
    R"({"session_id":"test-session","stop_hook_active":true})";
inline constexpr std::string_view EMPTY_PAYLOAD = "{}";
inline constexpr std::string_view LIVE_SESSION_PAYLOAD = R"({"session_id":"test-session-live"})";

// A set-up step without a text of its own: the value, or the case fails with
// the error's description.
template <typename T>
T must(std::expected<T, std::string> result,
       std::source_location where = std::source_location::current()) {
  if (!result) harness::fail(std::move(result.error()), where);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A value that must be present, failing with the case's own text.
template <typename T>
T expect(std::optional<T> value, std::string_view text,
         std::source_location where = std::source_location::current()) {
  if (!value) harness::fail(std::string(text), where);
  return std::move(*value);
}

// Steps 1 to 3 of every case, and step 8 when dropped: the members are
// released in reverse order (guard, sandbox home, lock), on a failing case too.
class CaseFrame {
 public:
  explicit CaseFrame(std::optional<std::string_view> version);
  const std::filesystem::path& home() const { return sandbox_.path(); }

 private:
  EnvLock::Token lock_;
  SandboxHome sandbox_;
  EnvGuard guard_;
};

// The command for the vesk under check, whose path goes into the case's
// captured output first; the case fails when there is none.
ToolCommand tool_under_check(std::source_location where = std::source_location::current());

// The Stop hook with the package version, the payload as its whole input and
// any extra environment set after the hook command's own removals. The
// command is gone before the caller checks anything.
ToolOutput run_hook_idle(
    const std::filesystem::path& home, std::string_view payload,
    std::initializer_list<std::pair<std::string_view, std::string_view>> extra_environment = {},
    std::source_location where = std::source_location::current());

// A copy with the ASCII letters A to Z lowered and every other byte unchanged.
inline std::string ascii_lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

// No output, as the cases judge it: nothing but white space once decoded.
inline bool is_blank(std::string_view decoded) {
  return trim_white_space(decoded).empty();
}

}  // namespace suite::cases
