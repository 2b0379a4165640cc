/*
 * Lays out perch directories under a temporary home and checks which one the lookup picks for a
 * session id. A perch qualifies when its descriptor parses, its session id equals the wanted one
 * exactly and a ready file stands beside it. Entries that fail on any point are passed over
 * without ending the search. Descriptor parsing is also tested alone, on plain text.
 */
#include "vesk/perch.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "tests/vesk/test_support.h"
#include "vesk/platform.h"

namespace vesk {
namespace {

using testing::TempHome;

TEST(perch, descriptor_parse_table) {
  struct Case {
    const char* text;
    bool ok;
    const char* session;
    const char* mode;
  };
  // The session id is required and must be a string, while mode is optional: missing or of another
  // type, it reads as empty and the descriptor still counts.
  const Case cases[] = {
      {R"({"session_id":"s","mode":"live"})", true, "s", "live"},
      {R"({"session_id":"s"})", true, "s", ""},
      {R"({"session_id":"s","mode":7})", true, "s", ""},
      {R"({"session_id":7,"mode":"live"})", false, "", ""},
      {R"({"mode":"live"})", false, "", ""},
      {R"(["session_id","s"])", false, "", ""},
      {"", false, "", ""},
      {"{\"session_id\":\"s\"", false, "", ""},
  };
  for (const Case& c : cases) {
    const auto d = parse_perch_descriptor(c.text);
    ASSERT_EQ(d.has_value(), c.ok) << c.text;
    // A refused descriptor has no fields to compare.
    if (!d) continue;
    EXPECT_EQ(d->session_id, c.session) << c.text;
    EXPECT_EQ(d->mode, c.mode) << c.text;
  }
}

struct ResolutionCase {
  const char* name;
  // Fills the fresh home of its own case, so no perch carries over into the next one.
  std::function<void(const TempHome&)> lay;
  const char* want;  // perch id, or nullptr for none
};

TEST(perch, resolution_table) {
  const ResolutionCase cases[] = {
      {"no veskery", [](const TempHome&) {}, nullptr},
      {"matching", [](const TempHome& h) { h.lay_perch("p", "test-session"); }, "p"},
      {"no ready", [](const TempHome& h) { h.lay_perch("p", "test-session", "listen", false); },
       nullptr},
      {"ready is a directory",
       [](const TempHome& h) {
         h.lay_perch("p", "test-session", "listen", false);
         // The name exists but as a directory, which must not pass for the ready file.
         h.mkdir("veskery/p/ready");
       },
       nullptr},
      {"other session", [](const TempHome& h) { h.lay_perch("p", "test-session-live"); }, nullptr},
      {"session is a prefix of ours", [](const TempHome& h) { h.lay_perch("p", "test"); }, nullptr},
      {"malformed perches are passed over",
       [](const TempHome& h) {
         // Each of these entries may be met before z-good, so the lookup has to step over it and
         // go on.
         h.lay_perch_raw("a-bad-json", "{not json test-session");
         h.lay_perch_raw("b-number", R"({"session_id":12,"x":"test-session"})");
         h.mkdir("veskery/c-info-dir/info.json");
         // With ready in place, the descriptor being a directory is the sole reason to skip this
         // perch.
         h.write("veskery/c-info-dir/ready", "");
         // Well-formed and naming the right session, yet over 70 KiB long: its size alone rules it
         // out.
         h.lay_perch_raw("d-huge", R"({"session_id":"test-session","pad":")" +
                                       std::string(70 * 1024, 'x') + "\"}");
         h.write("veskery/plain-file", "test-session");
         h.lay_perch("z-good", "test-session");
       },
       "z-good"},
      {"escaped session id in the descriptor",
       [](const TempHome& h) { h.lay_perch_raw("p", R"({"session_id":"te\u0073t-session"})"); },
       "p"},
      {"awkward names",
       [](const TempHome& h) {
         h.lay_perch("-dash", "other");
         h.lay_perch("with space", "other");
         // The id must come back byte for byte as the directory is named, here in UTF-8.
         h.lay_perch("\xC3\xA9t\xC3\xA9", "test-session");
       },
       "\xC3\xA9t\xC3\xA9"},
  };
  for (const ResolutionCase& c : cases) {
    TempHome home;
    c.lay(home);
    const auto perch = find_self_perch(home.path(), "test-session");
    if (c.want == nullptr) {
      EXPECT_FALSE(perch.has_value()) << c.name;
      continue;
    }
    // Guards the dereferences below.
    ASSERT_TRUE(perch.has_value()) << c.name;
    EXPECT_EQ(perch->id, c.want) << c.name;
    EXPECT_EQ(perch->dir, join_path(join_path(home.path(), "veskery"), c.want)) << c.name;
  }
}

TEST(perch, mode_is_reported_and_empty_session_matches_nothing) {
  TempHome home;
  home.lay_perch("test-live", "test-session-live", "live");
  // This perch is otherwise complete, so a plain comparison would match it to an empty session id;
  // the lookup must refuse that id outright.
  home.lay_perch_raw("blank", R"({"session_id":""})");
  EXPECT_EQ(find_self_perch(home.path(), "test-session-live")->mode, "live");
  EXPECT_FALSE(find_self_perch(home.path(), "").has_value());
}

TEST(perch, duplicate_session_resolves_to_one_of_its_perches) {
  TempHome home;
  home.lay_perch("first", "test-session");
  home.lay_perch("second", "test-session");
  const auto perch = find_self_perch(home.path(), "test-session");
  ASSERT_TRUE(perch.has_value());
  // Either perch is a correct answer; the test fixes no preference between them.
  EXPECT_TRUE(std::set<std::string>({"first", "second"}).contains(perch->id));
  // Directory order is stable, so repeated runs agree on the choice.
  EXPECT_EQ(find_self_perch(home.path(), "test-session")->id, perch->id);
}

TEST(perch, finds_one_among_thousands) {
  TempHome home;
  // Lays sessions s-0 to s-2999, which makes s-3000 the first one absent. Many ids are prefixes of
  // others, such as s-299 of s-2999, so a partial match could return the wrong perch.
  for (int i = 0; i < 3000; ++i)
    home.lay_perch(fmt::format("perch-{:04}", i), fmt::format("s-{}", i));
  EXPECT_EQ(find_self_perch(home.path(), "s-2999")->id, "perch-2999");
  EXPECT_FALSE(find_self_perch(home.path(), "s-3000").has_value());
}

}  // namespace
}  // namespace vesk
