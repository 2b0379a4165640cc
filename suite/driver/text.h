// Text helpers shared by the suite: captured bytes become text the way the
// cases compare it, and files or variables are accepted only as valid UTF-8.
// Everything here is total: no function fails or throws.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace suite {

// UTF-8 decoding that never fails: each maximal invalid subpart (the longest
// prefix of a well-formed sequence, or a single bad byte) becomes one U+FFFD.
std::string decode_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The text without leading and trailing Unicode White_Space characters. Bytes
// that are not valid UTF-8 at either end stop the trimming there.
std::string_view trim_white_space(std::string_view text);

// A path as UTF-8 text. path::string() would use the ANSI code page on Windows.
std::string path_text(const std::filesystem::path& path);

}  // namespace suite
