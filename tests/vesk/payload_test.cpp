#include "vesk/payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

// Longer than anything the reader keeps of one string, number or blank run.
const std::string kLong(5 * 4096 + 3, 'x');

// A string value whose cut would fall inside the given character, repeated
// so that one copy straddles every possible cut position.
std::string long_string_of(std::string_view piece) {
  std::string s;
  while (s.size() < 3 * 4096) s += piece;
  return s;
}

const std::vector<PayloadCase>& payload_cases() {
  static const std::vector<PayloadCase> cases = {
      {"session", R"({"session_id":"test-session"})", "test-session", false},
      {"active", R"({"session_id":"s","stop_hook_active":true})", "s", true},
      {"inactive", R"({"session_id":"s","stop_hook_active":false})", "s", false},
      {"active as string", R"({"session_id":"s","stop_hook_active":"true"})", "s", false},
      {"active as number", R"({"session_id":"s","stop_hook_active":1})", "s", false},
      {"session number", R"({"session_id":42})", std::nullopt, false},
      {"session null", R"({"session_id":null})", std::nullopt, false},
      {"session empty", R"({"session_id":""})", std::nullopt, false},
      {"session object", R"({"session_id":{"id":"s"}})", std::nullopt, false},
      {"session array", R"({"session_id":["s"]})", std::nullopt, false},
      {"escaped session", R"({"session_id":"te\u0073t"})", "test", false},
      {"later member wins", R"({"session_id":"a","session_id":"b"})", "b", false},
      {"later non-string wins", R"({"session_id":"a","session_id":3})", std::nullopt, false},
      {"later active wins", R"({"stop_hook_active":true,"stop_hook_active":false})", std::nullopt,
       false},
      {"empty object", "{}", std::nullopt, false},
      {"blanks around", " \n\t{ \"session_id\" :\r\n \"s\" } ", "s", false},
      {"array", R"(["session_id","s"])", std::nullopt, false},
      {"string", R"("s")", std::nullopt, false},
      {"empty", "", std::nullopt, false},
      {"not json", "not-json-at-all-just-garbage", std::nullopt, false},
      {"truncated", R"({"session_id":"s")", std::nullopt, false},
      {"truncated after the session", R"({"session_id":"s",)", std::nullopt, false},
      {"invalid later member", R"({"session_id":"s","x":tru})", std::nullopt, false},
      {"invalid utf-8 in the session", "{\"session_id\":\"s\xff\"}", std::nullopt, false},
      // The payload ends where its object closes: what follows is never read.
      {"trailing garbage", R"({"session_id":"s"} x)", "s", false},
      {"second object", R"({"session_id":"s"}{"session_id":"t"})", "s", false},
      {"binary", std::string("\x00\xff\xfe{\x01", 5), std::nullopt, false},
      {"other members", R"({"cwd":"/x","session_id":"s","hook_event_name":"Stop"})", "s", false},
      // Members of nested values are never the payload's own.
      {"nested session only", R"({"x":{"session_id":"n","stop_hook_active":true}})", std::nullopt,
       false},
      {"nested before top", R"({"x":{"session_id":"n"},"session_id":"s"})", "s", false},
      {"brackets inside nested strings",
       R"({"x":["]}{","\"]",{"a":"}"}],"session_id":"s","y":{"\\":"["}})", "s", false},
      {"mismatched brackets", R"({"x":[},"session_id":"s"})", std::nullopt, false},
      {"deep member", R"({"session_id":"s","x":)" + nested(100000) + "}", "s", false},
      {"deep document", nested(100000), std::nullopt, false},
      {"unclosed depth", "{\"session_id\":\"s\",\"x\":" + std::string(100000, '['), std::nullopt,
       false},
      // Long values are skipped, not held, and never hide what follows.
      {"long string before", R"({"m":")" + kLong + R"(","session_id":"s"})", "s", false},
      {"long key before", R"({")" + kLong + R"(":1,"session_id":"s"})", "s", false},
      {"long number before", R"({"n":-1.)" + std::string(20000, '5') + R"(e+7,"session_id":"s"})",
       "s", false},
      {"long blank run", "{" + std::string(20000, ' ') + R"("session_id":"s"})", "s", false},
      {"long escapes", R"({"m":")" + long_string_of("\\\"\\\\\\n") + R"(","session_id":"s"})", "s",
       false},
      {"long surrogate pairs",
       R"({"m":")" + long_string_of("\\ud83d\\ude00") + R"(","session_id":"s"})", "s", false},
      {"long multi-byte text",
       R"({"m":")" + long_string_of("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") +
           R"(","session_id":"s"})",
       "s", false},
      // A session id too long to have been kept whole is no session id.
      {"long session", R"({"session_id":")" + kLong + R"("})", std::nullopt, false},
      {"lone surrogate", R"({"m":"\ud83d","session_id":"s"})", std::nullopt, false},
  };
  return cases;
}

TEST(payload, parse_table) {
  for (const PayloadCase& c : payload_cases()) {
    const HookPayload p = parse_payload(c.text);
    EXPECT_EQ(p.session_id, c.session) << c.name;
    EXPECT_EQ(p.stop_hook_active, c.stop_hook_active) << c.name;
  }
}

// hook_event_name, which tells a bare vesk a Stop payload from any other:
// the top-level string alone, kept whole or not at all.
TEST(payload, the_hook_event_name) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> event;
  };
  const Case cases[] = {
      {"stop", R"({"session_id":"s","hook_event_name":"Stop"})", "Stop"},
      {"first", R"({"hook_event_name":"SubagentStop","session_id":"s"})", "SubagentStop"},
      {"after a long reply", R"({"m":")" + kLong + R"(","hook_event_name":"Stop"})", "Stop"},
      {"later wins", R"({"hook_event_name":"Stop","hook_event_name":"Notification"})",
       "Notification"},
      {"none", R"({"session_id":"s"})", std::nullopt},
      {"nested", R"({"x":{"hook_event_name":"Stop"}})", std::nullopt},
      {"not a string", R"({"hook_event_name":["Stop"]})", std::nullopt},
      {"empty", R"({"hook_event_name":""})", std::nullopt},
      {"too long to be kept whole", R"({"hook_event_name":")" + kLong + R"("})", std::nullopt},
      {"an object that never closes", R"({"hook_event_name":"Stop")", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_payload(c.text).event, c.event) << c.name;
  }
}

// Serves `text` in pieces of `piece` bytes, then the end; or, with
// `then_stall`, a writer that never closes.
struct FakeStdin {
  std::string text;
  size_t piece = 1;
  bool then_stall = false;
  size_t at = 0;
  int reads = 0;

  StdinRead operator()(char* buf, size_t size, Clock::time_point) {
    ++reads;
    if (at == text.size()) {
      return {then_stall ? StdinRead::Status::kTimedOut : StdinRead::Status::kEnd, 0};
    }
    const size_t n = std::min({piece, size, text.size() - at});
    std::copy_n(text.data() + at, n, buf);
    at += n;
    return {StdinRead::Status::kData, n};
  }
};

HookPayload read_from(FakeStdin& in) {
  return read_payload([&](char* b, size_t n, Clock::time_point d) { return in(b, n, d); });
}

// However standard input cuts the payload into pieces, the result is the same.
TEST(payload, streamed_in_pieces_reads_the_same) {
  for (const PayloadCase& c : payload_cases()) {
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
      FakeStdin in{c.text, piece};
      const HookPayload p = read_from(in);
      EXPECT_EQ(p.session_id, c.session) << c.name << " in pieces of " << piece;
      EXPECT_EQ(p.stop_hook_active, c.stop_hook_active) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(payload, endings) {
  struct Case {
    const char* text;
    PayloadEnding ending;
  };
  const Case cases[] = {
      {"", PayloadEnding::kEmpty},          {" \n ", PayloadEnding::kEmpty},
      {"[1]", PayloadEnding::kNotAnObject}, {"x", PayloadEnding::kNotAnObject},
      {"{", PayloadEnding::kMalformed},     {R"({"a":})", PayloadEnding::kMalformed},
      {"{}", PayloadEnding::kObject},       {R"({"session_id":"s"} junk)", PayloadEnding::kObject},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_payload(c.text).ending, c.ending) << c.text;
    EXPECT_EQ(describe_payload_problem(parse_payload(c.text)).empty(),
              c.ending == PayloadEnding::kObject)
        << c.text;
  }
}

// A host that writes the whole object and keeps the pipe open is not waited
// for: the object's closing brace ends the payload.
TEST(payload, a_closed_object_ends_the_read) {
  FakeStdin in{R"({"session_id":"s"})", 1 << 20, /*then_stall=*/true};
  const HookPayload p = read_from(in);
  EXPECT_EQ(p.ending, PayloadEnding::kObject);
  EXPECT_EQ(p.session_id, "s");
  EXPECT_EQ(in.reads, 1);
}

TEST(payload, a_writer_that_stops_without_closing_yields_no_session) {
  FakeStdin in{R"({"session_id":"s","m":"unfinished)", 5, /*then_stall=*/true};
  const HookPayload p = read_from(in);
  EXPECT_EQ(p.ending, PayloadEnding::kTimedOut);
  EXPECT_EQ(p.session_id, std::nullopt);
  EXPECT_EQ(p.bytes_read, in.text.size());
  EXPECT_NE(describe_payload_problem(p).find("gave up"), std::string::npos);
}

// A writer that trickles forever is cut off by the overall limit: the source
// below never runs dry and times out only once its deadline has passed.
TEST(payload, a_trickling_writer_is_cut_off_in_all) {
  bool first = true;
  const HookPayload p = read_payload(
      [&](char* buf, size_t, Clock::time_point deadline) -> StdinRead {
        if (Clock::now() >= deadline) return {StdinRead::Status::kTimedOut, 0};
        buf[0] = first ? '{' : ' ';
        first = false;
        return {StdinRead::Status::kData, 1};
      },
      PayloadLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(50)});
  EXPECT_EQ(p.ending, PayloadEnding::kTimedOut);
}

TEST(payload, a_read_error_yields_no_session) {
  const HookPayload p = read_payload([](char* buf, size_t, Clock::time_point) -> StdinRead {
    static_cast<void>(buf);
    return {StdinRead::Status::kError, 0};
  });
  EXPECT_EQ(p.ending, PayloadEnding::kReadError);
  EXPECT_EQ(p.session_id, std::nullopt);
}

// The host's shape with a long last reply, generated piece by piece so the
// test itself does not hold it.
TEST(payload, a_host_payload_with_a_long_reply_names_its_session) {
  const std::string head = R"({"transcript_path":"/t.jsonl","cwd":"/w","hook_event_name":"Stop",)"
                           R"("effort":{"level":"medium"},"last_assistant_message":")";
  const std::string tail = R"(","stop_hook_active":false,"session_id":"4a84538e","x":[]})";
  const size_t body = size_t{16} << 20;
  size_t sent = 0;
  const HookPayload p = read_payload([&](char* buf, size_t size, Clock::time_point) -> StdinRead {
    const size_t total = head.size() + body + tail.size();
    if (sent == total) return {StdinRead::Status::kEnd, 0};
    size_t n = 0;
    while (n < size && sent < total) {
      if (sent < head.size()) {
        buf[n] = head[sent];
      } else if (sent < head.size() + body) {
        buf[n] = "lorem \\\"ipsum\\\" \\u00e9\\n"[(sent - head.size()) % 24];
      } else {
        buf[n] = tail[sent - head.size() - body];
      }
      ++n;
      ++sent;
    }
    return {StdinRead::Status::kData, n};
  });
  EXPECT_EQ(p.ending, PayloadEnding::kObject) << describe_payload_problem(p);
  EXPECT_EQ(p.session_id, "4a84538e");
  EXPECT_FALSE(p.stop_hook_active);
}

}  // namespace
}  // namespace vesk
