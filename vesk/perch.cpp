#include "vesk/perch.h"

#include <nlohmann/json.hpp>

#include "vesk/platform.h"

namespace vesk {
namespace {

constexpr size_t kMaxDescriptorBytes = 64 * 1024;

// Cheap rejection before any JSON parsing: without a backslash in the file the
// session id can only appear verbatim, so a file that lacks it cannot match.
bool may_name_session(std::string_view text, std::string_view session_id) {
  return text.find('\\') != std::string_view::npos ||
         text.find(session_id) != std::string_view::npos;
}

}  // namespace

std::optional<PerchDescriptor> parse_perch_descriptor(std::string_view text) {
  const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr,
                                                   /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  const auto session = doc.find("session_id");
  if (session == doc.end() || !session->is_string()) return std::nullopt;
  PerchDescriptor descriptor;
  descriptor.session_id = session->get<std::string>();
  if (const auto mode = doc.find("mode"); mode != doc.end() && mode->is_string()) {
    descriptor.mode = mode->get<std::string>();
  }
  return descriptor;
}

std::optional<Perch> find_self_perch(const std::string& home, std::string_view session_id) {
  if (session_id.empty()) return std::nullopt;
  const std::string perches = join_path(home, kPerchesDirName);
  DirectoryReader listing(perches);
  while (true) {
    const std::optional<std::string_view> entry = listing.next_directory();
    if (!entry) break;
    const std::string_view name = *entry;
    // One open, one read and one close per perch; a truncated read only
    // makes a perch look malformed.
    const auto text = listing.read_file(name, "info.json",
                                        {.limit = kMaxDescriptorBytes, .stop_on_short_read = true});
    if (!text || !may_name_session(*text, session_id)) continue;
    const auto descriptor = parse_perch_descriptor(*text);
    if (!descriptor || descriptor->session_id != session_id) continue;
    if (!listing.is_regular_file(name, "ready")) continue;
    return Perch{std::string(name), join_path(perches, name), descriptor->mode};
  }
  return std::nullopt;
}

}  // namespace vesk
