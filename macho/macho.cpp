#include "macho/macho.h"

#include <fmt/format.h>

namespace macho {
namespace {

constexpr std::uint32_t kMagic64 = 0xfeedfacf;
constexpr std::uint32_t kFatMagic = 0xcafebabe;  // big-endian on disk
constexpr std::uint32_t kHeaderSize = 32;

constexpr std::uint32_t kLcSymtab = 0x2;
constexpr std::uint32_t kLcLoadDylib = 0xc;
constexpr std::uint32_t kLcLoadWeakDylib = 0x80000018;
constexpr std::uint32_t kLcReexportDylib = 0x8000001f;
constexpr std::uint32_t kLcLazyLoadDylib = 0x20;
constexpr std::uint32_t kLcLoadUpwardDylib = 0x80000023;
constexpr std::uint32_t kLcCodeSignature = 0x1d;
constexpr std::uint32_t kLcUuid = 0x1b;
constexpr std::uint32_t kLcVersionMinMacosx = 0x24;
constexpr std::uint32_t kLcMain = 0x80000028;
constexpr std::uint32_t kLcBuildVersion = 0x32;

constexpr std::uint8_t kNStab = 0xe0;
constexpr std::uint8_t kNType = 0x0e;
constexpr std::uint8_t kNUndefined = 0x0;
constexpr std::uint8_t kNExternal = 0x01;
constexpr std::uint32_t kNlistSize = 16;

bool fits(std::string_view file, std::uint64_t offset, std::uint64_t size) {
  return offset <= file.size() && size <= file.size() - offset;
}

std::uint32_t le32(std::string_view file, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(file[at + i]);
  return value;
}

// A NUL-terminated name inside [from, limit).
std::string name_at(std::string_view file, std::uint64_t from, std::uint64_t limit) {
  std::string name;
  for (std::uint64_t i = from; i < limit && file[i] != '\0'; ++i) name += file[i];
  return name;
}

bool loads_dylib(std::uint32_t cmd) {
  return cmd == kLcLoadDylib || cmd == kLcLoadWeakDylib || cmd == kLcReexportDylib ||
         cmd == kLcLazyLoadDylib || cmd == kLcLoadUpwardDylib;
}

std::expected<void, std::string> read_imports(std::string_view file, std::uint64_t command,
                                              MachO& out) {
  const std::uint32_t symbols = le32(file, command + 8);
  const std::uint32_t count = le32(file, command + 12);
  const std::uint32_t strings = le32(file, command + 16);
  const std::uint32_t strings_size = le32(file, command + 20);
  if (!fits(file, symbols, std::uint64_t{count} * kNlistSize) ||
      !fits(file, strings, strings_size)) {
    return std::unexpected(std::string("the symbol table runs past the end of the file"));
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = symbols + std::uint64_t{i} * kNlistSize;
    const auto type = static_cast<std::uint8_t>(file[entry + 4]);
    if ((type & kNStab) != 0 || (type & kNType) != kNUndefined || (type & kNExternal) == 0) {
      continue;
    }
    const std::uint32_t name = le32(file, entry);
    if (name >= strings_size) return std::unexpected(fmt::format("symbol {} has no name", i));
    out.imports.push_back(
        name_at(file, std::uint64_t{strings} + name, std::uint64_t{strings} + strings_size));
  }
  return {};
}

}  // namespace

std::string version_text(std::uint32_t encoded) {
  return fmt::format("{}.{}.{}", encoded >> 16, (encoded >> 8) & 0xff, encoded & 0xff);
}

std::expected<MachO, std::string> parse_macho(std::string_view file) {
  if (!fits(file, 0, kHeaderSize)) return std::unexpected(std::string("too short for a Mach-O"));
  const std::uint32_t magic = le32(file, 0);
  if (magic == __builtin_bswap32(kFatMagic)) {
    return std::unexpected(std::string("a universal (fat) binary, not a thin Mach-O"));
  }
  if (magic != kMagic64) return std::unexpected(std::string("not a 64-bit Mach-O file"));

  MachO out;
  out.cpu = le32(file, 4);
  out.file_type = le32(file, 12);
  const std::uint32_t commands = le32(file, 16);
  const std::uint32_t commands_size = le32(file, 20);
  if (!fits(file, kHeaderSize, commands_size)) {
    return std::unexpected(std::string("the load commands run past the end of the file"));
  }
  const std::uint64_t limit = kHeaderSize + std::uint64_t{commands_size};
  std::uint64_t at = kHeaderSize;
  for (std::uint32_t i = 0; i < commands; ++i) {
    if (at + 8 > limit) return std::unexpected(fmt::format("load command {} is cut off", i));
    const std::uint32_t cmd = le32(file, at);
    const std::uint32_t size = le32(file, at + 4);
    if (size < 8 || at + size > limit) {
      return std::unexpected(fmt::format("load command {} has a bad size ({})", i, size));
    }
    auto needs = [&](std::uint32_t bytes) -> std::expected<void, std::string> {
      if (size < bytes) {
        return std::unexpected(fmt::format("load command {} (0x{:x}) is too short", i, cmd));
      }
      return {};
    };
    if (cmd == kLcMain) {
      out.has_main = true;
    } else if (cmd == kLcBuildVersion) {
      if (auto ok = needs(16); !ok) return std::unexpected(ok.error());
      out.platform = le32(file, at + 8);
      out.minimum_os = le32(file, at + 12);
    } else if (cmd == kLcVersionMinMacosx) {
      if (auto ok = needs(16); !ok) return std::unexpected(ok.error());
      out.platform = kPlatformMacos;
      out.minimum_os = le32(file, at + 8);
    } else if (loads_dylib(cmd)) {
      if (auto ok = needs(24); !ok) return std::unexpected(ok.error());
      const std::uint32_t name = le32(file, at + 8);
      if (name >= size) return std::unexpected(fmt::format("load command {}: no dylib name", i));
      out.dylibs.push_back(name_at(file, at + name, at + size));
    } else if (cmd == kLcSymtab) {
      if (auto ok = needs(24); !ok) return std::unexpected(ok.error());
      if (auto read = read_imports(file, at, out); !read) return std::unexpected(read.error());
    } else if (cmd == kLcCodeSignature) {
      if (auto ok = needs(16); !ok) return std::unexpected(ok.error());
      out.code_signature = Range{le32(file, at + 8), le32(file, at + 12)};
    } else if (cmd == kLcUuid) {
      if (auto ok = needs(24); !ok) return std::unexpected(ok.error());
      out.uuid = static_cast<std::uint32_t>(at + 8);
    }
    at += size;
  }
  return out;
}

}  // namespace macho
