// A Mach-O's LC_UUID made from its content: the linker's UUID changes with
// where a clone lies, so a rebuilt release could never match the published
// one byte for byte. The new UUID is SHA-256 of every byte but the UUID's own
// and the code signature's, cut to 16 bytes and marked as an RFC 9562
// version 8 (custom) UUID; the signature's page hashes are then recomputed,
// so an ad-hoc signature stays valid. Stamping a stamped file changes nothing.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace macho {

using Uuid = std::array<std::uint8_t, 16>;

// The UUID that `file`'s content calls for. Fails on a file that is no thin
// 64-bit Mach-O, has no LC_UUID, or carries a malformed signature.
std::expected<Uuid, std::string> content_uuid(std::string_view file);
// `file` with that UUID and, when signed, its page hashes made to match.
std::expected<std::string, std::string> stamp_content_uuid(std::string_view file);
// The UUID that `file` carries now.
std::expected<Uuid, std::string> stored_uuid(std::string_view file);

// vesk-macho-stamp FILE...: stamps each file in place (atomically); 0 when
// every file was stamped, 1 otherwise.
int run_stamp(int argc, char** argv);

}  // namespace macho
