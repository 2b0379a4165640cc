#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The host's Stop-hook payload, as far as vesk needs it.
struct HookPayload {
  std::optional<std::string> session_id;  // present only as a non-empty JSON string
  bool stop_hook_active = false;          // only the JSON value true counts
};

// Payloads larger than this count as payloads without a session.
inline constexpr size_t kMaxPayloadBytes = 1024 * 1024;

// Total: text that is not a JSON object, is too large or holds members of the
// wrong type yields a payload without a session. Never throws.
HookPayload parse_payload(std::string_view text);

}  // namespace vesk
