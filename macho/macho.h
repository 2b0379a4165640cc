// What the release check needs to know of a 64-bit Mach-O executable, read
// from its bytes as Apple's <mach-o/loader.h> lays them out: the CPU, the
// load commands, the undefined symbols it imports and where its code
// signature lies. Fails only when the file is not a thin 64-bit Mach-O or a
// table runs past the end of the file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace macho {

inline constexpr std::uint32_t kCpuArm64 = 0x0100000c;
inline constexpr std::uint32_t kCpuX86_64 = 0x01000007;
inline constexpr std::uint32_t kFileExecute = 2;
inline constexpr std::uint32_t kPlatformMacos = 1;

// A version as load commands encode it: xxxx.yy.zz in 16, 8 and 8 bits.
constexpr std::uint32_t version(std::uint32_t major, std::uint32_t minor = 0) {
  return major << 16 | minor << 8;
}
std::string version_text(std::uint32_t encoded);

struct Range {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

struct MachO {
  std::uint32_t cpu = 0;
  std::uint32_t file_type = 0;
  bool has_main = false;  // LC_MAIN
  // LC_BUILD_VERSION, or the older LC_VERSION_MIN_MACOSX (platform macOS).
  std::optional<std::uint32_t> platform;
  std::optional<std::uint32_t> minimum_os;
  std::vector<std::string> dylibs;      // every LC_*_DYLIB that loads one
  std::vector<std::string> imports;     // undefined external symbols
  std::optional<Range> code_signature;  // LC_CODE_SIGNATURE
  std::optional<std::uint32_t> uuid;    // where LC_UUID's 16 bytes lie
};

std::expected<MachO, std::string> parse_macho(std::string_view file);

}  // namespace macho
