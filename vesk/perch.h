#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kPerchesDirName = "veskery";

// The members of a perch's info.json that vesk acts on.
struct PerchDescriptor {
  std::string session_id;
  std::string mode;  // "listen", "live", "psyche"...; empty when absent or not a string
};

// Pure: a descriptor from info.json's text, or nothing when the text is not a
// JSON object or its session_id is not a string. Never throws.
std::optional<PerchDescriptor> parse_perch_descriptor(std::string_view text);

struct Perch {
  std::string id;   // the directory's name
  std::string dir;  // <home>/veskery/<id>
  std::string mode;
};

// The self perch of `session_id`: a directory under <home>/veskery/ whose
// info.json parses with that session_id and which has its `ready` marker.
// Malformed perches are passed over. Stops at the first match in directory
// order: a session registers one perch, and a stale duplicate that claims the
// same session belongs to that session just as much.
std::optional<Perch> find_self_perch(const std::string& home, std::string_view session_id);

}  // namespace vesk
