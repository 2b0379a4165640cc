// The Stop-hook payload reader takes whatever the host (or anyone) writes to
// standard input; it must be total, keep its promises about the result, and
// read the same however standard input cuts the bytes into pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vesk::HookPayload whole = vesk::parse_payload(text);
  if (whole.session_id && whole.session_id->empty()) __builtin_trap();
  if (whole.ending != vesk::PayloadEnding::kObject && (whole.session_id || whole.stop_hook_active))
    __builtin_trap();
  if (whole.bytes_read > size) __builtin_trap();

  // The same bytes in pieces of 1 to 4096 bytes, the small sizes as often as
  // the large ones, drawn from a generator seeded by the input, so a run is
  // repeatable and a long input still takes few reads. The source never
  // waits: a fuzz target must not block.
  size_t at = 0;
  uint32_t state = static_cast<uint32_t>(size) * 2654435761u + (size > 0 ? data[0] : 0) + 1;
  const vesk::HookPayload pieces =
      vesk::read_payload([&](char* buf, size_t room, vesk::Clock::time_point) -> vesk::StdinRead {
        if (at == size) return {vesk::StdinRead::Status::kEnd, 0};
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const size_t want = size_t{1} << (state % 13);
        const size_t n = std::min({want, room, size - at});
        std::copy_n(text.data() + at, n, buf);
        at += n;
        return {vesk::StdinRead::Status::kData, n};
      });
  if (pieces.session_id != whole.session_id || pieces.stop_hook_active != whole.stop_hook_active ||
      pieces.ending != whole.ending || pieces.bytes_read != whole.bytes_read)
    __builtin_trap();
  return 0;
}
