// Reading what the tool queued into a perch's spool (veskery/<id>/spool.db).
// Both readers are total: a missing perch or spool, a missing table and every
// database error read as an empty spool. Reading never creates a spool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace suite {

std::filesystem::path spool_path(const std::filesystem::path& home, std::string_view id);

// The body of the version-change row with the greatest id; nothing when there
// is none or its body is not valid UTF-8 text.
std::optional<std::string> latest_version_change_body(const std::filesystem::path& home,
                                                      std::string_view id);

// The number of version-change rows; 0 on any absence or error.
std::int64_t count_version_change_rows(const std::filesystem::path& home, std::string_view id);

}  // namespace suite
