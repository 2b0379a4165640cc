#include "vesk/payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk {
namespace {

struct PayloadCase {
  std::string name;
  std::string text;
  std::optional<std::string> session;
  bool stop_hook_active;
};

std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(payload, parse_table) {
  const PayloadCase cases[] = {
      {"session", R"({"session_id":"test-session"})", "test-session", false},
      {"active", R"({"session_id":"s","stop_hook_active":true})", "s", true},
      {"inactive", R"({"session_id":"s","stop_hook_active":false})", "s", false},
      {"active as string", R"({"session_id":"s","stop_hook_active":"true"})", "s", false},
      {"active as number", R"({"session_id":"s","stop_hook_active":1})", "s", false},
      {"session number", R"({"session_id":42})", std::nullopt, false},
      {"session null", R"({"session_id":null})", std::nullopt, false},
      {"session empty", R"({"session_id":""})", std::nullopt, false},
      {"session object", R"({"session_id":{"id":"s"}})", std::nullopt, false},
      {"escaped session", R"({"session_id":"te\u0073t"})", "test", false},
      {"empty object", "{}", std::nullopt, false},
      {"array", R"(["session_id","s"])", std::nullopt, false},
      {"string", R"("s")", std::nullopt, false},
      {"empty", "", std::nullopt, false},
      {"not json", "not-json-at-all-just-garbage", std::nullopt, false},
      {"truncated", R"({"session_id":"s")", std::nullopt, false},
      {"trailing garbage", R"({"session_id":"s"} x)", std::nullopt, false},
      {"binary", std::string("\x00\xff\xfe{\x01", 5), std::nullopt, false},
      {"other members", R"({"cwd":"/x","session_id":"s","hook_event_name":"Stop"})", "s", false},
      {"deep member", R"({"session_id":"s","x":)" + nested(100000) + "}", "s", false},
      {"deep document", nested(100000), std::nullopt, false},
      {"oversized", R"({"session_id":"s","pad":")" + std::string(kMaxPayloadBytes, 'x') + R"("})",
       std::nullopt, false},
  };
  for (const PayloadCase& c : cases) {
    const HookPayload p = parse_payload(c.text);
    EXPECT_EQ(p.session_id, c.session) << c.name;
    EXPECT_EQ(p.stop_hook_active, c.stop_hook_active) << c.name;
  }
}

}  // namespace
}  // namespace vesk
