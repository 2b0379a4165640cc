// The Stop-hook payload parser takes whatever the host (or anyone) writes to
// standard input; it must be total and keep its promises about the result.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vesk::HookPayload p = vesk::parse_payload(text);
  if (p.session_id && p.session_id->empty()) __builtin_trap();
  if (size > vesk::kMaxPayloadBytes && (p.session_id || p.stop_hook_active)) __builtin_trap();
  return 0;
}
