// A perch's info.json is written by other processes and may be half-written
// or foreign. Parsing must be total.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/perch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vesk::parse_perch_descriptor(text);
  return 0;
}
