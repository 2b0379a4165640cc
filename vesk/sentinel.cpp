#include "vesk/sentinel.h"

#include <nlohmann/json.hpp>

#include "vesk/platform.h"
#include "vesk/semver.h"

namespace vesk {
namespace {

// Far above any sentinel vesk writes; a larger file is damage, not data.
constexpr size_t kMaxSentinelBytes = 64 * 1024;

}  // namespace

SentinelState parse_sentinel(std::string_view text) {
  SentinelState state;
  state.kind = SentinelState::Kind::kMalformed;
  const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr,
                                                   /*allow_exceptions=*/false);
  if (!doc.is_object()) return state;
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return state;
  const auto& text_version = version->get_ref<const std::string&>();
  if (!is_semver(text_version)) return state;
  state.kind = SentinelState::Kind::kValid;
  state.version = text_version;
  if (const auto token = doc.find("token"); token != doc.end() && token->is_string()) {
    state.token = token->get<std::string>();
  }
  return state;
}

std::string format_sentinel(std::string_view version, std::string_view token) {
  // Versions are semver and tokens hex, so neither needs JSON escaping; the
  // writer still goes through the JSON library to stay correct if that changes.
  nlohmann::ordered_json doc;
  doc["version"] = version;
  if (!token.empty()) doc["token"] = token;
  return doc.dump();
}

SentinelState read_sentinel(const std::string& home) {
  const std::string path = join_path(home, kSentinelFileName);
  auto text = read_small_file(path, {.limit = kMaxSentinelBytes});
  if (!text) {
    SentinelState state;
    switch (text.error()) {
      case ReadFailure::kNotFound:
        state.kind = SentinelState::Kind::kMissing;
        break;
      case ReadFailure::kTransient:
        state.kind = SentinelState::Kind::kUnavailable;
        break;
      default:
        state.kind = SentinelState::Kind::kUnreadable;
    }
    return state;
  }
  return parse_sentinel(*text);
}

std::expected<void, std::string> write_sentinel(const std::string& home, std::string_view version) {
  remove_leftovers(home, temporary_name_prefix(kSentinelFileName));
  return replace_file_atomically(home, std::string(kSentinelFileName),
                                 format_sentinel(version, random_token()));
}

}  // namespace vesk
