#include "macho/stamp.h"

#include <gtest/gtest.h>

#include <string>

#include "macho/check.h"
#include "tests/macho/fixture.h"

namespace {

using macho_fixture::command;
using macho_fixture::fixture;

constexpr std::uint32_t kLcUuid = 0x1b;

macho::Expectation release(std::uint32_t cpu) {
  return macho::Expectation{cpu, macho::version(11), {"_puts", "dyld_stub_binder"}, true};
}

std::string stamped(const std::string& bytes) {
  auto out = macho::stamp_content_uuid(bytes);
  EXPECT_TRUE(out.has_value()) << out.error();
  return out.value_or(std::string());
}

struct Fixture {
  const char* name;
  std::uint32_t cpu;
};
constexpr Fixture kFixtures[] = {{"hello-arm64", macho::kCpuArm64},
                                 {"hello-x86_64", macho::kCpuX86_64}};

// The linker's UUID fails the release check; the stamped file passes all of
// it, its signature included, and carries an RFC 9562 version 8 UUID.
TEST(MachOStamp, TheStampedFilePassesTheReleaseCheck) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string linked = fixture(f.name);
    EXPECT_EQ(macho::check_executable(linked, release(f.cpu)),
              std::vector<std::string>{
                  "LC_UUID is not the one its content calls for (vesk-macho-stamp)"});
    const std::string out = stamped(linked);
    EXPECT_EQ(macho::check_executable(out, release(f.cpu)), std::vector<std::string>{});
    ASSERT_EQ(out.size(), linked.size());
    const auto uuid = macho::stored_uuid(out);
    ASSERT_TRUE(uuid.has_value()) << uuid.error();
    EXPECT_EQ((*uuid)[6] >> 4, 8);
    EXPECT_EQ((*uuid)[8] >> 6, 2);
    // Only the UUID and the signature's page hashes may differ.
    const std::size_t uuid_at = command(linked, kLcUuid) + 8;
    const auto parsed = macho::parse_macho(linked);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->code_signature.has_value(), f.cpu == macho::kCpuArm64);
    const std::size_t end = parsed->code_signature ? parsed->code_signature->offset : linked.size();
    for (std::size_t i = 0; i < end; ++i) {
      if (i >= uuid_at && i < uuid_at + 16) continue;
      ASSERT_EQ(out[i], linked[i]) << "byte " << i;
    }
  }
}

// What a clone at another path gives: the same code with another linker
// UUID (and so other page hashes). The stamp must make them one file, and
// must keep apart files whose content differs.
TEST(MachOStamp, TheUuidFollowsTheContentAlone) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string linked = fixture(f.name);
    const std::string once = stamped(linked);
    EXPECT_EQ(stamped(once), once) << "stamping twice changed the file";

    std::string elsewhere = linked;
    elsewhere[command(elsewhere, kLcUuid) + 8] ^= 0x5a;
    elsewhere[command(elsewhere, kLcUuid) + 23] ^= 0xa5;
    EXPECT_EQ(stamped(elsewhere), once);

    std::string other_text = linked;
    const auto at = other_text.find("hello");
    ASSERT_NE(at, std::string::npos);
    other_text[at] = 'j';
    EXPECT_NE(macho::stored_uuid(stamped(other_text)), macho::stored_uuid(once));
  }
}

TEST(MachOStamp, RefusesWhatItCannotStamp) {
  std::string no_uuid = fixture("hello-arm64");
  no_uuid[command(no_uuid, kLcUuid)] = 0x7f;  // an unknown load command
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } rows[] = {
      {"no LC_UUID", no_uuid, "no LC_UUID"},
      {"not a Mach-O", std::string(64, 'x'), "not a 64-bit Mach-O file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto out = macho::stamp_content_uuid(row.bytes);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), row.error);
  }
}

}  // namespace
