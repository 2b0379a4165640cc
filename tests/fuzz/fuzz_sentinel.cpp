// The sentinel is a file anyone can edit. Parsing must be total, a valid state
// must carry a semver version, and what vesk writes must read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/semver.h"
#include "vesk/sentinel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vesk::SentinelState s = vesk::parse_sentinel(text);
  if (!s.valid()) return 0;
  if (!vesk::is_semver(s.version)) __builtin_trap();
  const std::string written = vesk::format_sentinel(s.version, "0123456789abcdef");
  const vesk::SentinelState again = vesk::parse_sentinel(written);
  if (!again.valid() || again.version != s.version || again.token != "0123456789abcdef") {
    __builtin_trap();
  }
  return 0;
}
