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
    state.failure = text.error();
    switch (text.error()) {
      case ReadFailure::kNotFound:
        break;
      case ReadFailure::kTooLarge:
      case ReadFailure::kLinkLoop:
        // vesk never writes either, and looking again never helps: damage,
        // which a first install repairs.
        state.kind = SentinelState::Kind::kMalformed;
        break;
      case ReadFailure::kNotAFile:
      case ReadFailure::kUnreadable:
      case ReadFailure::kTransient:
        state.kind = SentinelState::Kind::kUnreadable;
        break;
    }
    return state;
  }
  return parse_sentinel(*text);
}

std::string_view unreadable_reason(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::kNotFound:
      return "nothing there";
    case ReadFailure::kNotAFile:
      return "not a regular file";
    case ReadFailure::kTooLarge:
      return "too large";
    case ReadFailure::kLinkLoop:
      return "a loop of symbolic links";
    case ReadFailure::kUnreadable:
      return "permission denied or another lasting error";
    case ReadFailure::kTransient:
      return "out of descriptors or memory, or an I/O error";
  }
  return "unknown error";
}

std::expected<std::string, std::string> write_sentinel(const std::string& home,
                                                       std::string_view version) {
  remove_leftovers(home, temporary_name_prefix(kSentinelFileName));
  std::string token = random_token();
  if (auto replaced = replace_file_atomically(home, std::string(kSentinelFileName),
                                              format_sentinel(version, token));
      !replaced) {
    return std::unexpected(std::move(replaced.error()));
  }
  return token;
}

}  // namespace vesk
