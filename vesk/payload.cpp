#include "vesk/payload.h"

#include <nlohmann/json.hpp>

namespace vesk {

HookPayload parse_payload(std::string_view text) {
  HookPayload payload;
  if (text.size() > kMaxPayloadBytes) return payload;
  // Only the top-level members matter: dropping everything nested keeps the
  // memory of a hostile, deeply nested payload small.
  const nlohmann::json::parser_callback_t keep_top_level =
      [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        return !(depth > 1 && (event == nlohmann::json::parse_event_t::object_end ||
                               event == nlohmann::json::parse_event_t::array_end ||
                               event == nlohmann::json::parse_event_t::value));
      };
  const nlohmann::json doc =
      nlohmann::json::parse(text.begin(), text.end(), keep_top_level, /*allow_exceptions=*/false);
  if (!doc.is_object()) return payload;
  if (const auto it = doc.find("session_id"); it != doc.end() && it->is_string()) {
    const auto& id = it->get_ref<const std::string&>();
    if (!id.empty()) payload.session_id = id;
  }
  if (const auto it = doc.find("stop_hook_active"); it != doc.end() && it->is_boolean()) {
    payload.stop_hook_active = it->get<bool>();
  }
  return payload;
}

}  // namespace vesk
