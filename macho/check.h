// The release check of a shipped macOS executable: the CPU it was built for,
// LC_MAIN, a minimum macOS of at most 11.0, libSystem as its only dylib, an
// ad-hoc signature whose page hashes match (required on arm64, where macOS
// kills unsigned code), and imports that macOS 11's libSystem exports, none
// of them Linux-only. Each finding is one line of text; none means it passes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "macho/macho.h"
#include "macho/sha256.h"

namespace macho {

struct Expectation {
  std::uint32_t cpu = kCpuArm64;
  std::uint32_t newest_minimum = version(11);
  std::set<std::string> exports;  // of libSystem, for this CPU
  // A release binary's LC_UUID must be the one its content calls for
  // (stamp.h), or a rebuild of the same commit cannot match it.
  bool content_uuid = false;
};

// What the signature covers, once its hashes matched.
struct SignatureFacts {
  std::uint32_t pages = 0;
  std::uint32_t page_size = 0;
};

// Where an ad-hoc signature keeps its SHA-256 page hashes: `pages` hashes
// of 32 bytes from file offset `at`, of the pages of `page_size` bytes that
// cover the file's first `code_limit` bytes. An error says what is malformed.
struct PageHashes {
  std::uint64_t at = 0;
  std::uint32_t pages = 0;
  std::uint32_t page_size = 0;
  std::uint64_t code_limit = 0;
};

std::expected<PageHashes, std::string> read_page_hashes(std::string_view file, Range signature);
// The hash that page `i` ought to have.
Sha256Digest page_hash(std::string_view file, const PageHashes& hashes, std::uint32_t i);
std::expected<SignatureFacts, std::string> verify_code_signature(std::string_view file,
                                                                 Range signature);
std::vector<std::string> check_imports(const std::vector<std::string>& imports,
                                       const std::set<std::string>& exports);
std::vector<std::string> check_executable(std::string_view file, const Expectation& expected);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

// "arm64" or "x86_64"; 0 for any other name.
std::uint32_t cpu_named(std::string_view name);
// The stub's name for that CPU's macOS, as "arm64-macos".
std::string stub_target(std::uint32_t cpu);

// vesk-macho-check --stub TBD --cpu CPU [--content-uuid] FILE...: one line per file, 0 when
// every file passes, 1 otherwise.
int run_check(int argc, char** argv);

}  // namespace macho
