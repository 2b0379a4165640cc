#include "macho/check.h"

#include "tests/macho/fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using macho::check_executable;
using macho::Expectation;
using macho_fixture::be32;
using macho_fixture::command;
using macho_fixture::fixture;
using macho_fixture::le32;
using macho_fixture::put_le32;

// Every occurrence: a name may be in the symbol table and in dyld's tables.
void replace(std::string& bytes, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  ASSERT_NE(bytes.find(from), std::string::npos) << from;
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
  }
}

// What the fixtures import, as the stub would export it.
Expectation expect(std::uint32_t cpu) {
  return Expectation{cpu, macho::version(11), {"_puts", "dyld_stub_binder"}, false};
}

constexpr std::uint32_t kLcMain = 0x80000028;
constexpr std::uint32_t kLcBuildVersion = 0x32;
constexpr std::uint32_t kLcCodeSignature = 0x1d;
constexpr std::uint32_t kUnknownCommand = 0x7f;

TEST(MachOCheck, TheLinkersOutputPassesForItsCpu) {
  EXPECT_EQ(check_executable(fixture("hello-arm64"), expect(macho::kCpuArm64)),
            std::vector<std::string>{});
  EXPECT_EQ(check_executable(fixture("hello-x86_64"), expect(macho::kCpuX86_64)),
            std::vector<std::string>{});

  const std::string arm64 = fixture("hello-arm64");
  const auto parsed = macho::parse_macho(arm64);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_TRUE(parsed->code_signature.has_value());
  const auto facts = macho::verify_code_signature(arm64, *parsed->code_signature);
  ASSERT_TRUE(facts.has_value()) << facts.error();
  EXPECT_EQ(facts->pages,
            (parsed->code_signature->offset + facts->page_size - 1) / facts->page_size);
}

// Each fault the check exists for, made in a copy of the arm64 fixture, and
// the finding it must bring. A change to a signed byte also breaks the
// signature; each row asks only for its own finding.
TEST(MachOCheck, FindsEachFault) {
  struct Row {
    const char* fault;
    std::function<void(std::string&)> make;
    std::uint32_t cpu;
    std::string finding;
  };
  const std::string page_fault = "code signature: the hash of page";
  const std::vector<Row> rows = {
      {"a tampered byte of code",
       [](std::string& b) { b[le32(b, command(b, kLcMain) + 8)] ^= 0x01; }, macho::kCpuArm64,
       page_fault},
      {"a tampered byte in the last, partial page",
       [](std::string& b) { b[le32(b, command(b, kLcCodeSignature) + 8) - 1] ^= 0x80; },
       macho::kCpuArm64, page_fault},
      {"a tampered stored hash",
       [](std::string& b) {
         // The first slot of the code directory, which the blob's index names.
         const std::size_t blob = le32(b, command(b, kLcCodeSignature) + 8);
         const std::size_t directory = blob + be32(b, blob + 16);
         b[directory + be32(b, directory + 16)] ^= 0x01;
       },
       macho::kCpuArm64, "code signature: the hash of page 0 "},
      {"no signature on arm64",
       [](std::string& b) { put_le32(b, command(b, kLcCodeSignature), kUnknownCommand); },
       macho::kCpuArm64, "no code signature, which macOS requires on arm64"},
      {"a binary for the other CPU", [](std::string&) {}, macho::kCpuX86_64,
       "built for arm64, not x86_64"},
      {"a minimum of macOS 12",
       [](std::string& b) { put_le32(b, command(b, kLcBuildVersion) + 12, macho::version(12)); },
       macho::kCpuArm64, "needs macOS 12.0.0, newer than 11.0.0"},
      {"no minimum macOS",
       [](std::string& b) { put_le32(b, command(b, kLcBuildVersion), kUnknownCommand); },
       macho::kCpuArm64, "no minimum macOS (no LC_BUILD_VERSION)"},
      {"built for iOS", [](std::string& b) { put_le32(b, command(b, kLcBuildVersion) + 8, 2); },
       macho::kCpuArm64, "built for platform 2, not macOS"},
      {"no LC_MAIN", [](std::string& b) { put_le32(b, command(b, kLcMain), kUnknownCommand); },
       macho::kCpuArm64, "no LC_MAIN"},
      {"another dylib",
       [](std::string& b) {
         replace(b, "/usr/lib/libSystem.B.dylib", "/usr/lib/libcrypto.B.dylib");
       },
       macho::kCpuArm64, "loads /usr/lib/libcrypto.B.dylib"},
      {"a Linux-only import",
       [](std::string& b) { replace(b, std::string("_puts\0", 6), std::string("_dup3\0", 6)); },
       macho::kCpuArm64, "imports _dup3, which only Linux has"},
      {"an import libSystem lacks",
       [](std::string& b) { replace(b, std::string("_puts\0", 6), std::string("_putz\0", 6)); },
       macho::kCpuArm64, "imports _putz, which macOS 11's libSystem does not export"},
      {"a library, not an executable", [](std::string& b) { put_le32(b, 12, 6); }, macho::kCpuArm64,
       "file type 6, not an executable"},
  };
  for (const Row& row : rows) {
    std::string bytes = fixture("hello-arm64");
    row.make(bytes);
    const std::vector<std::string> findings = check_executable(bytes, expect(row.cpu));
    bool found = false;
    for (const std::string& f : findings) found = found || f.starts_with(row.finding);
    EXPECT_TRUE(found) << row.fault << ": wanted \"" << row.finding << "\", got "
                       << testing::PrintToString(findings);
  }
}

TEST(MachOCheck, RefusesWhatIsNoThinMachO) {
  const std::string arm64 = fixture("hello-arm64");
  std::string fat = arm64;
  put_le32(fat, 0, 0xbebafeca);
  std::string short_commands = arm64;
  put_le32(short_commands, 20, static_cast<std::uint32_t>(arm64.size()));
  std::string bad_command = arm64;
  put_le32(bad_command, 32 + 4, 4);
  std::string elf(64, '\0');
  elf.replace(0, 7,
              "\x7f"
              "ELF\x02\x01\x01");
  const std::pair<std::string, std::string> rows[] = {
      {elf, "not a 64-bit Mach-O file"},
      {arm64.substr(0, 16), "too short for a Mach-O"},
      {fat, "a universal (fat) binary, not a thin Mach-O"},
      {short_commands, "the load commands run past the end of the file"},
      {bad_command, "load command 0 has a bad size (4)"},
  };
  for (const auto& [bytes, finding] : rows) {
    EXPECT_EQ(check_executable(bytes, expect(macho::kCpuArm64)), std::vector<std::string>{finding});
  }
}

// A made-up import list, as a program written for Linux would have.
TEST(MachOCheck, FlagsLinuxImports) {
  const std::set<std::string> exports = {"_puts", "_open", "_fdatasync"};
  EXPECT_EQ(macho::check_imports({"_puts", "_pipe2", "_open", "_ppoll", "_epoll_wait", "_memset"},
                                 exports),
            (std::vector<std::string>{
                "imports _pipe2, which only Linux has", "imports _ppoll, which only Linux has",
                "imports _epoll_wait, which only Linux has",
                "imports _memset, which macOS 11's libSystem does not export"}));
  EXPECT_EQ(macho::check_imports({"_fdatasync", "_open"}, exports), std::vector<std::string>{});
}

}  // namespace
