// The symbols a text-based dylib stub (.tbd, as Zig ships macOS's libSystem)
// exports for one target. Reads the plain subset of YAML those stubs use:
// documents that start with "---", top-level keys, and under "exports:" and
// "reexports:" entries "- targets: [...]" with lists of symbols, which may
// span lines and quote their items.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

namespace macho {

// `target` as the stub names it, e.g. "arm64-macos" or "x86_64-macos". Fails
// when no entry of the stub is for that target.
std::expected<std::set<std::string>, std::string> tbd_exports(std::string_view stub,
                                                              std::string_view target);

}  // namespace macho
