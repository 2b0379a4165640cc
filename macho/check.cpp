#include "macho/check.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "macho/sha256.h"
#include "macho/stamp.h"
#include "macho/tbd.h"

namespace macho {
namespace {

// Code signing's blobs are big-endian, unlike the rest of the file.
constexpr std::uint32_t kSuperBlobMagic = 0xfade0cc0;
constexpr std::uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr std::uint32_t kCodeDirectorySlot = 0;
constexpr std::uint32_t kCodeDirectoryMinimum = 44;  // through spare2
constexpr std::uint32_t kVersionWithCodeLimit64 = 0x20300;
constexpr std::uint8_t kHashSha256 = 2;
constexpr std::uint32_t kFlagAdhoc = 0x2;

constexpr std::string_view kLibSystem = "/usr/lib/libSystem.B.dylib";

// Names that glibc has and macOS does not: a sign of code written for Linux
// only, named as such rather than only as missing from the stub.
constexpr std::string_view kLinuxOnly[] = {"_pipe2",
                                           "_ppoll",
                                           "_accept4",
                                           "_dup3",
                                           "_epoll_create",
                                           "_epoll_create1",
                                           "_epoll_ctl",
                                           "_epoll_wait",
                                           "_inotify_init",
                                           "_inotify_init1",
                                           "_inotify_add_watch",
                                           "_signalfd",
                                           "_eventfd",
                                           "_timerfd_create",
                                           "_renameat2",
                                           "_getrandom",
                                           "_memfd_create",
                                           "_prctl",
                                           "_secure_getenv",
                                           "_gettid",
                                           "_sched_getaffinity",
                                           "_clock_nanosleep",
                                           "_sendfile64",
                                           "_open64",
                                           "___errno_location",
                                           "___libc_start_main"};

bool fits(std::string_view file, std::uint64_t offset, std::uint64_t size) {
  return offset <= file.size() && size <= file.size() - offset;
}

std::uint32_t be32(std::string_view file, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(file[at + i]);
  return value;
}

std::uint64_t be64(std::string_view file, std::uint64_t at) {
  return std::uint64_t{be32(file, at)} << 32 | be32(file, at + 4);
}

std::string cpu_name(std::uint32_t cpu) {
  if (cpu == kCpuArm64) return "arm64";
  if (cpu == kCpuX86_64) return "x86_64";
  return fmt::format("CPU type 0x{:x}", cpu);
}

}  // namespace

std::expected<PageHashes, std::string> read_page_hashes(std::string_view file, Range signature) {
  auto fail = [](std::string what) { return std::unexpected("code signature: " + what); };
  if (!fits(file, signature.offset, signature.size) || signature.size < 12) {
    return fail("runs past the end of the file");
  }
  const std::string_view blob = file.substr(signature.offset, signature.size);
  if (be32(blob, 0) != kSuperBlobMagic) return fail("no embedded signature blob");
  const std::uint32_t count = be32(blob, 8);
  if (!fits(blob, 12, std::uint64_t{count} * 8)) return fail("its index runs past its end");

  std::optional<std::uint32_t> directory;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (be32(blob, 12 + 8 * i) == kCodeDirectorySlot) directory = be32(blob, 16 + 8 * i);
  }
  if (!directory) return fail("no code directory");
  if (!fits(blob, *directory, kCodeDirectoryMinimum)) return fail("the code directory is cut off");
  const std::string_view cd = blob.substr(*directory);
  if (be32(cd, 0) != kCodeDirectoryMagic) return fail("the code directory has a bad magic");
  const std::uint32_t length = be32(cd, 4);
  if (length > cd.size() || length < kCodeDirectoryMinimum) {
    return fail("the code directory's length is wrong");
  }
  const std::uint32_t cd_version = be32(cd, 8);
  const std::uint32_t flags = be32(cd, 12);
  const std::uint32_t hash_offset = be32(cd, 16);
  const std::uint32_t code_slots = be32(cd, 28);
  std::uint64_t code_limit = be32(cd, 32);
  const auto hash_size = static_cast<std::uint8_t>(cd[36]);
  const auto hash_type = static_cast<std::uint8_t>(cd[37]);
  const auto page_shift = static_cast<std::uint8_t>(cd[39]);
  if (code_limit == 0 && cd_version >= kVersionWithCodeLimit64 && length >= 64) {
    code_limit = be64(cd, 56);
  }

  if ((flags & kFlagAdhoc) == 0) return fail("not ad-hoc");
  if (hash_type != kHashSha256 || hash_size != 32) {
    return fail(fmt::format("hash type {} of {} bytes, not SHA-256", hash_type, hash_size));
  }
  if (page_shift < 9 || page_shift > 16) return fail(fmt::format("page size 2^{}", page_shift));
  // The signature covers every byte in front of it.
  if (code_limit != signature.offset) {
    return fail(fmt::format("covers {} bytes, but starts at {}", code_limit, signature.offset));
  }
  const std::uint64_t page = std::uint64_t{1} << page_shift;
  if (code_slots != (code_limit + page - 1) / page) {
    return fail(fmt::format("{} page hashes for {} bytes", code_slots, code_limit));
  }
  if (!fits(cd.substr(0, length), hash_offset, std::uint64_t{code_slots} * hash_size)) {
    return fail("the page hashes run past the code directory");
  }
  return PageHashes{std::uint64_t{signature.offset} + *directory + hash_offset, code_slots,
                    static_cast<std::uint32_t>(page), code_limit};
}

Sha256Digest page_hash(std::string_view file, const PageHashes& hashes, std::uint32_t i) {
  const std::uint64_t from = std::uint64_t{i} * hashes.page_size;
  return sha256(
      file.substr(from, std::min<std::uint64_t>(hashes.page_size, hashes.code_limit - from)));
}

std::expected<SignatureFacts, std::string> verify_code_signature(std::string_view file,
                                                                 Range signature) {
  const auto hashes = read_page_hashes(file, signature);
  if (!hashes) return std::unexpected(hashes.error());
  for (std::uint32_t i = 0; i < hashes->pages; ++i) {
    const Sha256Digest digest = page_hash(file, *hashes, i);
    const std::string_view stored =
        file.substr(hashes->at + std::uint64_t{i} * digest.size(), digest.size());
    if (!std::equal(digest.begin(), digest.end(), stored.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
      const std::uint64_t from = std::uint64_t{i} * hashes->page_size;
      const std::uint64_t size =
          std::min<std::uint64_t>(hashes->page_size, hashes->code_limit - from);
      return std::unexpected(
          fmt::format("code signature: the hash of page {} (bytes {}-{}) does not match", i, from,
                      from + size - 1));
    }
  }
  return SignatureFacts{hashes->pages, hashes->page_size};
}

std::vector<std::string> check_imports(const std::vector<std::string>& imports,
                                       const std::set<std::string>& exports) {
  std::vector<std::string> findings;
  for (const std::string& name : imports) {
    if (std::find(std::begin(kLinuxOnly), std::end(kLinuxOnly), name) != std::end(kLinuxOnly)) {
      findings.push_back(fmt::format("imports {}, which only Linux has", name));
    } else if (!exports.contains(name)) {
      findings.push_back(
          fmt::format("imports {}, which macOS 11's libSystem does not export", name));
    }
  }
  return findings;
}

std::vector<std::string> check_executable(std::string_view file, const Expectation& expected) {
  const auto parsed = parse_macho(file);
  if (!parsed) return {parsed.error()};
  const MachO& m = *parsed;
  std::vector<std::string> findings;
  if (m.cpu != expected.cpu) {
    findings.push_back(
        fmt::format("built for {}, not {}", cpu_name(m.cpu), cpu_name(expected.cpu)));
  }
  if (m.file_type != kFileExecute) {
    findings.push_back(fmt::format("file type {}, not an executable", m.file_type));
  }
  if (!m.has_main) findings.push_back("no LC_MAIN");
  if (!m.platform || !m.minimum_os) {
    findings.push_back("no minimum macOS (no LC_BUILD_VERSION)");
  } else if (*m.platform != kPlatformMacos) {
    findings.push_back(fmt::format("built for platform {}, not macOS", *m.platform));
  } else if (*m.minimum_os > expected.newest_minimum) {
    findings.push_back(fmt::format("needs macOS {}, newer than {}", version_text(*m.minimum_os),
                                   version_text(expected.newest_minimum)));
  }
  if (std::find(m.dylibs.begin(), m.dylibs.end(), kLibSystem) == m.dylibs.end()) {
    findings.push_back(fmt::format("does not load {}", kLibSystem));
  }
  for (const std::string& dylib : m.dylibs) {
    if (dylib != kLibSystem) findings.push_back(fmt::format("loads {}", dylib));
  }
  if (m.code_signature) {
    if (auto signed_ = verify_code_signature(file, *m.code_signature); !signed_) {
      findings.push_back(signed_.error());
    }
  } else if (expected.cpu == kCpuArm64) {
    findings.push_back("no code signature, which macOS requires on arm64");
  }
  if (expected.content_uuid) {
    const auto stored = stored_uuid(file);
    const auto wanted = content_uuid(file);
    if (!stored || !wanted) {
      findings.push_back(stored ? wanted.error() : stored.error());
    } else if (*stored != *wanted) {
      findings.push_back("LC_UUID is not the one its content calls for (vesk-macho-stamp)");
    }
  }
  for (std::string& finding : check_imports(m.imports, expected.exports)) {
    findings.push_back(std::move(finding));
  }
  return findings;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::uint32_t cpu_named(std::string_view name) {
  if (name == "arm64") return kCpuArm64;
  if (name == "x86_64") return kCpuX86_64;
  return 0;
}

std::string stub_target(std::uint32_t cpu) {
  return cpu_name(cpu) + "-macos";
}

int run_check(int argc, char** argv) {
  constexpr std::string_view usage =
      "usage: vesk-macho-check --stub TBD --cpu arm64|x86_64 [--content-uuid] FILE...";
  std::string stub_path;
  std::uint32_t cpu = 0;
  bool content = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--stub" && i + 1 < argc) {
      stub_path = argv[++i];
    } else if (arg == "--cpu" && i + 1 < argc) {
      cpu = cpu_named(argv[++i]);
    } else if (arg == "--content-uuid") {
      content = true;
    } else {
      files.emplace_back(arg);
    }
  }
  if (stub_path.empty() || cpu == 0 || files.empty()) {
    std::cerr << usage << '\n';
    return 1;
  }
  const auto stub = read_file(stub_path);
  if (!stub) {
    std::cerr << "macho-check: cannot read " << stub_path << '\n';
    return 1;
  }
  auto exports = tbd_exports(*stub, stub_target(cpu));
  if (!exports) {
    std::cerr << "macho-check: " << stub_path << ": " << exports.error() << '\n';
    return 1;
  }
  const Expectation expected{cpu, version(11), std::move(*exports), content};
  int status = 0;
  for (const std::string& path : files) {
    const auto bytes = read_file(path);
    if (!bytes) {
      std::cerr << "macho-check: cannot read " << path << '\n';
      status = 1;
      continue;
    }
    const std::vector<std::string> findings = check_executable(*bytes, expected);
    if (findings.empty()) {
      const MachO m = *parse_macho(*bytes);
      std::string signature = "unsigned";
      if (m.code_signature) {
        const SignatureFacts facts = *verify_code_signature(*bytes, *m.code_signature);
        signature = fmt::format("{} page hashes match", facts.pages);
      }
      std::cout << fmt::format("macho-check: {}: ok ({}, macOS {}, {} imports, {})\n", path,
                               cpu_name(m.cpu), version_text(*m.minimum_os), m.imports.size(),
                               signature);
      continue;
    }
    status = 1;
    for (const std::string& finding : findings) {
      std::cerr << "macho-check: " << path << ": " << finding << '\n';
    }
  }
  return status;
}

}  // namespace macho
