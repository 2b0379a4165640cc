#include "macho/tbd.h"

#include <gtest/gtest.h>

namespace {

// Two documents as Zig's libSystem stubs lay them out: lists across lines,
// quoted names, entries for some CPUs only, and sections that are not exports.
constexpr const char* kStub = R"(--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos,
                   arm64e-macos ]
install-name:    '/usr/lib/libSystem.B.dylib'
reexported-libraries:
  - targets:         [ x86_64-macos, arm64-macos ]
    libraries:       [ '/usr/lib/system/libsystem_c.dylib' ]
exports:
  - targets:         [ x86_64-macos ]
    symbols:         [ 'R8289209$_close', '_stat$INODE64',
                       _x86_only ]
  - targets:         [ x86_64-macos, arm64-macos ]
    symbols:         [ dyld_stub_binder ]
--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '/usr/lib/system/libsystem_c.dylib'
undefineds:
  - targets:         [ arm64-macos ]
    symbols:         [ _only_needed ]
exports:
  - targets:         [ arm64-macos, x86_64-macos ]
    symbols:         [ _puts, _printf ]
    weak-symbols:    [ _weakly ]
    thread-local-symbols: [ _tls ]
  - targets:         [ arm64e-macos ]
    symbols:         [ _arm64e_only ]
reexports:
  - targets:         [ arm64-macos ]
    symbols:         [ _reexported ]
...
)";

TEST(TbdExports, TakesTheEntriesOfTheTargetOnly) {
  struct Row {
    const char* target;
    const char* symbol;
    bool exported;
  };
  const Row rows[] = {
      {"arm64-macos", "_puts", true},
      {"arm64-macos", "_printf", true},
      {"arm64-macos", "_weakly", true},
      {"arm64-macos", "_tls", true},
      {"arm64-macos", "_reexported", true},
      {"arm64-macos", "dyld_stub_binder", true},
      {"arm64-macos", "_x86_only", false},
      {"arm64-macos", "_arm64e_only", false},
      {"arm64-macos", "_only_needed", false},  // undefineds are not exports
      {"arm64-macos", "'_puts'", false},
      {"arm64-macos", "/usr/lib/system/libsystem_c.dylib", false},
      {"x86_64-macos", "_stat$INODE64", true},
      {"x86_64-macos", "R8289209$_close", true},
      {"x86_64-macos", "_x86_only", true},
      {"x86_64-macos", "_puts", true},
      {"x86_64-macos", "_reexported", false},
  };
  for (const Row& row : rows) {
    const auto exports = macho::tbd_exports(kStub, row.target);
    ASSERT_TRUE(exports.has_value()) << exports.error();
    EXPECT_EQ(exports->contains(row.symbol), row.exported) << row.target << " " << row.symbol;
  }
}

TEST(TbdExports, FailsForATargetTheStubDoesNotServe) {
  const auto exports = macho::tbd_exports(kStub, "arm64-linux");
  ASSERT_FALSE(exports.has_value());
  EXPECT_EQ(exports.error(), "the stub exports nothing for arm64-linux");
  EXPECT_FALSE(macho::tbd_exports("", "arm64-macos").has_value());
}

}  // namespace
