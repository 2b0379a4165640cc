// SHA-256 (FIPS 180-4), for the page hashes of a Mach-O code signature. Our
// own few lines rather than a crypto library: the check hashes a few hundred
// pages once per release, and the build gains no dependency for it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace macho {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

}  // namespace macho
